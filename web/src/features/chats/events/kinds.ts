// The event kinds a chat speaks.
export const Kind = {
  profile: 0,
  delete: 5,
  reaction: 7,
  message: 9,
  channelEdit: 9002,
  moderatorDelete: 9005,
  channelCreate: 9007,
  channelJoin: 9021,
  channelLeave: 9022,
  typing: 20002,
  auth: 22242,
  blossomAuth: 24242,
  httpAuth: 27235,
  readState: 30078,
  channelMetadata: 39000,
  channelAdmins: 39001,
  channelMembers: 39002,
  edit: 40003,
  pin: 40004,
  systemMessage: 40099,
  dmOpen: 41010,
  channelMemberAdded: 44100,
  channelMemberRemoved: 44101,
} as const;

export type KindName = keyof typeof Kind;

/** What a channel's subscription asks for: its messages and everything that changes them. */
export const CHANNEL_KINDS = [
  Kind.message,
  Kind.reaction,
  Kind.delete,
  Kind.moderatorDelete,
  Kind.edit,
  Kind.typing,
  Kind.systemMessage,
  Kind.pin,
];
