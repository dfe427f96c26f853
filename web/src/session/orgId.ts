// The organization id, in the one form the page compares, keys and sends where a bare id is
// asked for: without dashes, in lower case. The platform writes it with dashes and in either
// case, and the same organization must read as the same id whichever form an answer, a stored
// value or an event used; so every decoder makes it an OrgId and nothing past them normalises.
import { text, v } from "../lib/decode";

export type OrgId = string & { readonly __orgId: unique symbol };

/** The id of the organization written as `id` ("" for none). */
export const orgId = (id: string | null | undefined): OrgId => (id ?? "").replace(/-/g, "").toLowerCase() as OrgId;

/** Decodes an organization id (a missing or non-text one reads as ""). */
export const orgIdText = v.pipe(
  text,
  v.transform((id: string) => orgId(id)),
);
