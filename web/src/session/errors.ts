export class SignedOutError extends Error {
  constructor() {
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    super("You are signed out.");
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    this.name = "SignedOutError";
  }
}

export class TokenEndpointError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    this.name = "TokenEndpointError";
  }
}

export interface Account {
  userUuid: string;
  email: string;
  name: string;
}

export class NeedsOrganization extends Error {
  constructor(readonly account: Account) {
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    super("your account has no organization");
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    this.name = "NeedsOrganization";
  }
}

export class WorkflowError extends Error {
  constructor(
    readonly workflowType: string,
    message: string,
    readonly status: number,
  ) {
    super(message);
    // Stryker disable next-line StringLiteral: read in the console only; the person reads the failure's kind
    this.name = "WorkflowError";
  }
}

/**
 * What kind of failure a platform call met, for a sentence the person can act on: the platform
 * could not be reached (the page's fetch fails with a TypeError, the native one with its message
 * as text), the account may not see this (signed out, a refused token, 401, 403), or the platform failed (any other
 * answer, a failed or stuck workflow, an answer that carries an error).
 */
export type FailureKind = "offline" | "access" | "server";

/**
 * Whether a failure is the platform's: its answer (a workflow, an HTTP status, a refused token),
 * no answer at all (a request that could not be made fails with a TypeError), or a lost session.
 * Anything else is a sentence of our own or of the native side.
 */
export function isPlatformFailure(error: unknown): boolean {
  return (
    error instanceof WorkflowError || error instanceof TokenEndpointError || error instanceof SignedOutError || error instanceof TypeError
  );
}

export function failureKind(error: unknown): FailureKind {
  if (error instanceof SignedOutError) return "access";
  if (error instanceof TokenEndpointError) return error.status >= 500 ? "server" : "access";
  if (error instanceof WorkflowError) return error.status === 401 || error.status === 403 ? "access" : "server";
  if (error instanceof TypeError || typeof error === "string") return "offline";
  return "server";
}
