#pragma once
// Links of the program's own URL scheme: accepted links wait in one process-wide queue until the
// page takes them, so a link that arrives before the page listens is not lost.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::deeplink {

inline constexpr std::string_view link_scheme = "merovant-vistrel";
inline constexpr std::size_t max_link_bytes = 2048;
inline constexpr std::string_view pending_event = "deeplink://pending";
inline constexpr std::string_view log_target = "merovant_vistrel_lib::deeplink";

// The link as it would be queued (its normalized text), or nothing when it is dropped: not a
// URL, longer than max_link_bytes once normalized, or of another scheme.
std::optional<std::string> accepted_link(std::string_view url_text);

// Queues the accepted ones in order; when at least one was queued, brings the main window
// forward and emits "deeplink://pending". Returns how many were queued. Any thread.
std::size_t queue_deep_links(fw::AppHandle& app, const std::vector<std::string>& urls);

// A "deep-link://new-url" payload: a JSON array of URL texts. Anything else, or an element that
// is not a string holding a URL, makes the whole event ignored.
void on_deep_link_urls(fw::AppHandle& app, const Json& payload);

// Empties the queue and returns what waited, in arrival order.
std::vector<std::string> deeplink_take();

}  // namespace vistrel::deeplink
