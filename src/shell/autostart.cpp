/*
 * Implements the autostart plugin. It has three page operations, bound in the constructor to the
 * methods of the same names, that manage one desktop entry file. Enabling writes that file
 * atomically with an Exec line naming this program and its launch arguments, and disabling removes
 * it. The enabled state is simply whether the file exists. make_autostart_plugin derives the
 * file's path from the XDG config folder and may leave it unset, in which case enable fails and
 * the other two report off.
 */
#include "shell/autostart.hpp"

#include "common/os.hpp"
#include "common/xdg.hpp"
#include "context/values.hpp"
#include "deeplink/desktop_entry.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/operations.hpp"

namespace vistrel::shell {

namespace {

// An operation type that carries only its name, taken from the compile-time string parameter;
// these operations take no arguments.
template <fw::OpName N>
struct Plain {
    static constexpr std::string_view name = N.view();
};

using IsEnabled = Plain<"is_enabled">;
using Enable = Plain<"enable">;
using Disable = Plain<"disable">;

using AutostartOperations = fw::Operations<IsEnabled, Enable, Disable>;

// Answers what `change` did: null, or its error.
template <class Op, class F>
void bind_change(AutostartOperations& ops, F change) {
    // The handler owns its copy of change. A failing change rejects the call with its error text,
    // and a successful one resolves it with null.
    ops.bind<Op>([change = std::move(change)](fw::Invocation& inv, const Op&) {
        if (auto r = change(); !r) return inv.responder->reject(r.error());
        inv.responder->resolve_null();
    });
}

}  // namespace

// Defined here so the header need not see the operation types; Table::names supplies the list that
// operations() returns.
struct AutostartPlugin::Table : AutostartOperations {};

// Defined here, where Table is complete, because destroying a unique_ptr<Table> needs Table's full
// type.
AutostartPlugin::~AutostartPlugin() = default;

AutostartPlugin::AutostartPlugin(std::optional<std::filesystem::path> entry, std::string executable,
                                 std::vector<std::string> args)
    : m_entry(std::move(entry)),
      m_executable(std::move(executable)),
      m_args(std::move(args)),
      m_operations(std::make_unique<Table>()) {
    // The handlers capture this, but they live in m_operations, which the plugin owns, so they
    // cannot outlive it.
    m_operations->bind<IsEnabled>(
        [this](fw::Invocation& inv, const IsEnabled&) { inv.responder->resolve(is_enabled()); });
    bind_change<Enable>(*m_operations, [this] { return enable(); });
    bind_change<Disable>(*m_operations, [this] { return disable(); });
}

std::string AutostartPlugin::entry_text() const {
    // Every argument, the executable included, goes through deeplink::exec_argument and is joined
    // by single spaces. With args {"--background"} the line is exec_argument(executable) + " " +
    // exec_argument("--background").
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
    // Without a config folder there is nowhere to write the entry, so enabling is an error.
    if (!m_entry) return std::unexpected(std::string("no configuration folder for the autostart entry"));
    if (auto written = os::write_file_atomically(*m_entry, entry_text()); !written)
        return std::unexpected(os::path_error(*m_entry, written.error()));
    return {};
}

std::expected<void, std::string> AutostartPlugin::disable() {
    // With no path, no entry can exist, so disabling succeeds and does nothing.
    if (!m_entry) return {};
    std::error_code ec;
    // Removing a missing file sets no error, so disabling twice succeeds.
    std::filesystem::remove(*m_entry, ec);
    if (ec) return std::unexpected(os::path_error(*m_entry, os::Error::from(ec)));
    return {};
}

bool AutostartPlugin::is_enabled() const {
    std::error_code ec;
    // The error_code overload returns false when the check fails, so an unreadable folder counts
    // as disabled.
    return m_entry && std::filesystem::exists(*m_entry, ec);
}

bool AutostartPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> AutostartPlugin::operations() const { return Table::names; }

std::unique_ptr<AutostartPlugin> make_autostart_plugin() {
    auto config = xdg::config_home();
    auto exe = os::current_executable();
    // If the executable's own path cannot be found, the Exec line falls back to the bare program
    // name.
    return std::make_unique<AutostartPlugin>(
        config ? std::optional(*config / "autostart" / (std::string(values::program_name) + ".desktop"))
               : std::nullopt,
        exe ? exe->string() : std::string(values::program_name), std::vector<std::string>{"--background"});
}

}  // namespace vistrel::shell
