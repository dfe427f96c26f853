/*
 * Turns a typed chat link into the data needed to open the chat. chat_origin reduces the link to
 * an https origin. resolve_chat_link then reads config.json from that origin for a valid client
 * key, and afterwards tries to get branding from the platform API. Branding is optional, and only
 * the configuration decides whether the link is a chat.
 */
#include "plim/chat_link.hpp"

#include "common/text.hpp"
#include "common/try.hpp"
#include "common/url.hpp"
#include "plim/errors.hpp"

namespace vistrel::plim {
namespace {

constexpr std::string_view client_key_prefix = "merovant_";

std::string err(std::string_view code) { return std::string(code); }

// A member that is a non-empty string, or null.
Json non_empty_text(const Json& object, std::string_view key) {
    const Json* member = json_find(object, key);
    if (member != nullptr && member->is_string() && !member->get_ref<const std::string&>().empty())
        return *member;
    return nullptr;
}

}  // namespace

bool valid_client_key(std::string_view key) {
    // The prefix is 9 characters, so 17 to 137 in total leaves 8 to 128 for the checked tail.
    if (!key.starts_with(client_key_prefix) || key.size() < 17 || key.size() > 137) return false;
    for (char c : key.substr(client_key_prefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::string, std::string> chat_origin(std::string_view link) {
    const std::string_view trimmed = text::trim(link);
    const std::string absolute = trimmed.find("://") != std::string_view::npos
                                     ? std::string(trimmed)
                                     : "https://" + std::string(trimmed);

    auto parsed = url::parse(absolute);
    if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) {
        return std::unexpected(err(errors::link_invalid));
    }
    return parsed->origin();
}

std::expected<Json, std::string> resolve_chat_link(const PlatformEndpoints& endpoints,
                                                   std::string_view link) {
    auto origin = TRY(chat_origin(link));
    auto client = TRY(PlatformClient::build(endpoints));

    // A transport failure means link_unreachable. Any unreadable, non-object or key-less
    // configuration means link_not_a_chat.
    auto config_answer = client.send(HttpRequest(HttpRequest::Method::Get, origin + "/config.json"));
    if (!config_answer) return std::unexpected(err(errors::link_unreachable));
    auto config = read_platform_json(*config_answer, errors::link_not_a_chat);
    if (!config || !config->is_object()) return std::unexpected(err(errors::link_not_a_chat));
    const Json* key = json_find(*config, "client_key");
    if (key == nullptr || !key->is_string() || !valid_client_key(key->get_ref<const std::string&>())) {
        return std::unexpected(err(errors::link_not_a_chat));
    }
    const std::string& client_key = key->get_ref<const std::string&>();

    // The branding only decorates the answer: when the platform does not give it, the chat
    // still opens with the configuration's own name and no logo.
    Json branding = nullptr;
    auto branding_answer =
        client.send(HttpRequest(HttpRequest::Method::Get, client.api_base() + "/api/auth/end-user/branding")
                        .query("client_key", client_key));
    if (branding_answer) {
        if (auto value = read_platform_json(*branding_answer, "branding"); value && value->is_object()) {
            branding = std::move(*value);
        }
    }

    // The branding's display_name comes first, then the configuration's app_name, and null when
    // neither is a non-empty string.
    Json app_name = branding.is_object() ? non_empty_text(branding, "display_name") : Json(nullptr);
    if (app_name.is_null()) app_name = non_empty_text(*config, "app_name");
    Json logo_url = nullptr;
    // Only an https logo address is passed on; any other logo becomes null.
    if (const Json* logo = branding.is_object() ? json_find(branding, "logo_url") : nullptr;
        logo != nullptr && logo->is_string() && logo->get_ref<const std::string&>().starts_with("https://")) {
        logo_url = *logo;
    }

    Json result = Json::object();
    result["client_key"] = client_key;
    result["app_name"] = std::move(app_name);
    result["identity_app_uuid"] = non_empty_text(*config, "identity_app_uuid");
    // The origin, not the link as typed, so any path or query is dropped.
    result["chat_url"] = origin;
    result["logo_url"] = std::move(logo_url);
    return result;
}

}  // namespace vistrel::plim
