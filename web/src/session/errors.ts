export class SignedOutError extends Error {
  constructor() {
    super("You are signed out.");
    this.name = "SignedOutError";
  }
}

export class TokenEndpointError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
    this.name = "TokenEndpointError";
  }
}

export interface Account { userUuid: string; email: string; name: string }

export class NeedsOrganization extends Error {
  constructor(readonly account: Account) {
    super("your account has no organization");
    this.name = "NeedsOrganization";
  }
}

export class WorkflowError extends Error {
  constructor(readonly workflowType: string, message: string, readonly status: number) {
    super(message);
    this.name = "WorkflowError";
  }
}
