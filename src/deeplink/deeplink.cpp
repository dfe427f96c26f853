/*
 * Keeps a process-wide queue of accepted links under its own mutex. queue_deep_links filters URLs
 * through accepted_link and appends the results, then shows the main window and emits the pending
 * event without a payload. The page empties the queue with deeplink_take, so each link is
 * delivered once. on_deep_link_urls brings a listener's JSON payload into this queue.
 */
#include "deeplink/deeplink.hpp"

#include <mutex>

#include "common/url.hpp"

namespace vistrel::deeplink {
namespace {

struct PendingLinks {
    std::mutex mutex;
    std::vector<std::string> links;
};

PendingLinks& pending() {
    static PendingLinks instance;
    return instance;
}

bool has_scheme_prefix(std::string_view text) {
    // The scheme and its colon, compared with ASCII letters folded.
    if (text.size() < link_scheme.size() + 1) return false;
    for (std::size_t i = 0; i < link_scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != link_scheme[i]) return false;
    }
    return text[link_scheme.size()] == ':';
}

}  // namespace

std::optional<std::string> accepted_link(std::string_view url_text) {
    auto parsed = url::parse(url_text);
    if (!parsed) return std::nullopt;
    std::string text = parsed->serialize();
    // The length limit and the scheme check apply to the serialized text, not to the input.
    if (text.size() > max_link_bytes || !has_scheme_prefix(text)) return std::nullopt;
    return text;
}

std::size_t queue_deep_links(fw::AppHandle& app, const std::vector<std::string>& urls) {
    std::size_t added = 0;
    {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        for (const auto& u : urls) {
            if (auto link = accepted_link(u)) {
                p.links.push_back(std::move(*link));
                ++added;
            }
        }
    }
    // Never with the queue locked: the window and the event may take their own locks.
    if (added > 0) {
        // Runs only when at least one link was accepted; a batch that is entirely rejected neither
        // shows the window nor emits.
        app.show_main_window();
        app.emit(pending_event, Json(nullptr));
    }
    return added;
}

void on_deep_link_urls(fw::AppHandle& app, const Json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& element : payload) {
        // A single non-string or unparsable element drops the whole payload, not just that
        // element.
        if (!element.is_string()) return;
        const auto& text = element.get_ref<const std::string&>();
        if (!url::parse(text)) return;
        urls.push_back(text);
    }
    queue_deep_links(app, urls);
}

std::vector<std::string> deeplink_take() {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    // Leaves an empty queue behind, so a link is never returned twice.
    return std::exchange(p.links, {});
}

}  // namespace vistrel::deeplink
