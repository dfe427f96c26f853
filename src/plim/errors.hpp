#pragma once
// The error texts of the chat commands. The web interface matches them, so they are fixed.
#include <string_view>

namespace vistrel::plim::errors {

inline constexpr std::string_view chat_not_connected = "chat_not_connected";
inline constexpr std::string_view private_key_invalid = "private_key_invalid";
inline constexpr std::string_view public_key_invalid = "public_key_invalid";
inline constexpr std::string_view signature_error = "signature error";

inline constexpr std::string_view nip44_plaintext_length = "nip44_plaintext_length";
inline constexpr std::string_view nip44_plaintext_not_utf8 = "nip44_plaintext_not_utf8";
inline constexpr std::string_view nip44_key_invalid = "nip44_key_invalid";
inline constexpr std::string_view nip44_version_unsupported = "nip44_version_unsupported";
inline constexpr std::string_view nip44_payload_length = "nip44_payload_length";
inline constexpr std::string_view nip44_payload_invalid = "nip44_payload_invalid";
inline constexpr std::string_view nip44_mac_invalid = "nip44_mac_invalid";
inline constexpr std::string_view nip44_padding_invalid = "nip44_padding_invalid";

inline constexpr std::string_view link_invalid = "link_invalid";
inline constexpr std::string_view link_unreachable = "link_unreachable";
inline constexpr std::string_view link_not_a_chat = "link_not_a_chat";

inline constexpr std::string_view chat_not_enabled = "chat_not_enabled";
inline constexpr std::string_view chat_open_timeout = "chat_open_timeout";
inline constexpr std::string_view chat_open_no_workflow_id = "chat_open_failed: no workflow id";
inline constexpr std::string_view chat_credential_missing = "chat_credential_missing";
inline constexpr std::string_view chat_credential_mismatch = "chat_credential_mismatch";
// An open of the same connection that started later has already stored its session.
inline constexpr std::string_view chat_open_superseded = "chat_open_superseded";

// Context texts that begin the errors of platform answers ("{context}: HTTP {status}{detail}").
inline constexpr std::string_view ctx_bootstrap = "chat_bootstrap_failed";
inline constexpr std::string_view ctx_open = "chat_open_failed";
inline constexpr std::string_view ctx_reveal = "chat_reveal_failed";

}  // namespace vistrel::plim::errors
