#include "shell/autostart.hpp"

#include "common/os.hpp"
#include "common/xdg.hpp"
#include "context/values.hpp"
#include "deeplink/desktop_entry.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::shell {

AutostartPlugin::AutostartPlugin(std::optional<std::filesystem::path> entry, std::string executable,
                                 std::vector<std::string> args)
    : m_entry(std::move(entry)), m_executable(std::move(executable)), m_args(std::move(args)) {}

std::string AutostartPlugin::entry_text() const {
    std::string exec = deeplink::exec_argument(m_executable);
    for (const auto& a : m_args) exec += " " + deeplink::exec_argument(a);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(values::product_name) +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> AutostartPlugin::enable() {
    if (!m_entry) return std::unexpected(std::string("no configuration folder for the autostart entry"));
    if (auto written = os::write_file_atomically(*m_entry, entry_text()); !written)
        return std::unexpected(os::path_error(*m_entry, written.error()));
    return {};
}

std::expected<void, std::string> AutostartPlugin::disable() {
    if (!m_entry) return {};
    std::error_code ec;
    std::filesystem::remove(*m_entry, ec);
    if (ec) return std::unexpected(os::path_error(*m_entry, os::Error::from(ec)));
    return {};
}

bool AutostartPlugin::is_enabled() const {
    std::error_code ec;
    return m_entry && std::filesystem::exists(*m_entry, ec);
}

bool AutostartPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) {
    std::expected<void, std::string> r;
    if (command == "is_enabled") {
        inv.responder->resolve(is_enabled());
        return true;
    }
    if (command == "enable")
        r = enable();
    else if (command == "disable")
        r = disable();
    else
        return false;
    if (r)
        inv.responder->resolve_null();
    else
        inv.responder->reject(r.error());
    return true;
}

std::unique_ptr<AutostartPlugin> make_autostart_plugin() {
    auto config = xdg::config_home();
    auto exe = os::current_executable();
    return std::make_unique<AutostartPlugin>(
        config ? std::optional(*config / "autostart" / (std::string(values::program_name) + ".desktop"))
               : std::nullopt,
        exe ? exe->string() : std::string(values::program_name), std::vector<std::string>{"--background"});
}

}  // namespace vistrel::shell
