// The addresses of the platform's services. Release builds use the values shared with the
// native side; test builds (mode "test") point every service at a local fake instead.
import values from "@values";

export interface ServiceAddresses {
  /** The platform's core API, "/api" included. */
  coreApi: string;
  workflowApi: string;
  stream: string;
  signin: string;
  webApp: string;
  /** The origin of the public site (downloads, product pages). */
  site: string;
  downloadsManifest: string;
  remoteMcp: string;
}

export const release: ServiceAddresses = {
  coreApi: `${values.services.core_api}/api`,
  workflowApi: values.services.workflow_api,
  stream: values.services.stream,
  signin: values.services.signin,
  webApp: values.services.web_app,
  site: values.services.site,
  downloadsManifest: values.services.downloads_manifest,
  remoteMcp: values.services.remote_mcp,
};

/** The local fake platform server of the tests: one origin, a path prefix per service. */
export function testProfile(origin: string): ServiceAddresses {
  const ws = origin.replace(/^http/, "ws");
  return {
    coreApi: `${origin}/core/api`,
    workflowApi: `${origin}/wf`,
    stream: `${ws}/stream`,
    signin: `${origin}/signin`,
    webApp: `${origin}/web`,
    site: `${origin}/site`,
    downloadsManifest: `${origin}/site/downloads.json`,
    remoteMcp: `${origin}/mcp`,
  };
}

/**
 * Test builds: the origin of the fake platform the test started, which the program (or a test's
 * browser) hands the page before any of its code runs. Without one, nothing answers.
 */
function givenTestPlatform(): string {
  const given = (globalThis as { __VISTREL_TEST_PLATFORM__?: unknown }).__VISTREL_TEST_PLATFORM__;
  return typeof given === "string" && given !== "" ? given : "http://test-platform.invalid";
}

export const services: ServiceAddresses = {
  ...(import.meta.env.MODE === "test" ? testProfile(givenTestPlatform()) : release),
};

/** Test builds only: points every service at a fake platform started by the test. */
export function setTestPlatform(origin: string): void {
  if (import.meta.env.MODE !== "test") throw new Error("service addresses are fixed in this build");
  Object.assign(services, testProfile(origin));
}

export const product = {
  name: values.product_name as string,
  version: values.version as string,
  identifier: values.identifier as string,
  deepLinkScheme: values.deep_link_scheme as string,
  signinClientId: values.signin_client_id as string,
  previewNonce: values.preview_nonce as string,
  /** The keyring key of the session's record (the program reads it early at start). */
  sessionKey: values.session_key as string,
};
