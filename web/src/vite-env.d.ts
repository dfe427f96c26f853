/// <reference types="vite/client" />
declare module "@values" {
  const values: {
    product_name: string;
    program_name: string;
    version: string;
    identifier: string;
    deep_link_scheme: string;
    platform_domain: string;
    preview_nonce: string;
    signin_client_id: string;
    session_key: string;
    page_background: { light: string; dark: string };
    services: Record<
      | "platform_api_base"
      | "core_api"
      | "workflow_api"
      | "stream"
      | "signin"
      | "web_app"
      | "updater_endpoint"
      | "site"
      | "downloads_manifest"
      | "remote_mcp",
      string
    >;
  };
  export default values;
}
