#pragma once
// Turning a chat link, as a person entered it, into what opening the chat needs: the client
// key from the chat's own configuration file and the app's branding from the platform.
#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "plim/platform_http.hpp"

namespace vistrel::plim {

// "merovant_" followed by 8 to 128 ASCII letters, digits, "-" or "_".
bool valid_client_key(std::string_view key);

// The https origin of a link ("https://" is put in front when it names no scheme); the error
// is "link_invalid" for anything that is not an https URL with a host.
std::expected<std::string, std::string> chat_origin(std::string_view link);

// {client_key, app_name, identity_app_uuid, chat_url, logo_url}. Errors "link_invalid", the
// HTTP client's text when it cannot be built, "link_unreachable", "link_not_a_chat".
std::expected<Json, std::string> resolve_chat_link(const PlatformEndpoints& endpoints, std::string_view link);

}  // namespace vistrel::plim
