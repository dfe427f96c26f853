/*
 * Gathers each sending area's event-name constant into one fixed list for the command contract.
 */
#include "app/page_events.hpp"

#include <array>

#include "acp/output.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "deeplink/deeplink.hpp"
#include "lima/runner.hpp"
#include "mcp/host.hpp"
#include "notifier/notifier.hpp"
#include "shell/setup.hpp"
#include "shell/tray.hpp"

namespace vistrel::cmd {

std::span<const std::string_view> page_events() {
    // Static storage, so the returned span stays valid for the whole run; a new event is added by
    // adding its constant here.
    static constexpr std::array all_events = {
        mcp::call_event,      acp::message_event,      acp::exit_event,
        lima::progress_event, deeplink::pending_event, deeplink::new_url_event,
        shell::tick_event,    shell::navigate_event,   notifier::clicked_event,
    };
    return all_events;
}

}  // namespace vistrel::cmd
