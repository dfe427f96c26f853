// The small plugins that report facts or act on the whole process: "app", "os", "process".
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "context/values.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "plugins/operations.hpp"
#include "plugins/platform_facts.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

// Prefixes "vistrel-webview " to the compiled-in version, for example "vistrel-webview " +
// values::version.
std::string framework_version() { return "vistrel-webview " + std::string(values::version); }

std::optional<std::string> hostname() {
    char name[256] = {0};
    // Passing one byte less than the buffer keeps its last byte 0, so the name is terminated even
    // if gethostname truncates it. An empty name counts as unknown.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return std::nullopt;
    return std::string(name);
}

std::string os_version() {
    struct utsname u {};
    // The uname release string (the kernel release). It is empty when uname fails, and that empty
    // string is what the "version" operation then answers.
    if (::uname(&u) != 0) return "";
    return u.release;
}

std::optional<std::string> locale_tag() {
    // The same order the C library uses for messages; "C" and "POSIX" say nothing.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        // Cuts off the codeset and modifier, so "de_DE.UTF-8" becomes "de_DE" and "sr_RS@latin"
        // becomes "sr_RS" before '_' turns into '-'.
        s = s.substr(0, s.find_first_of(".@"));
        // The first non-empty variable decides: "C" or "POSIX" in LC_ALL gives null without
        // looking at LANG.
        if (s == "C" || s == "POSIX" || s.empty()) return std::nullopt;
        for (auto& c : s) {
            if (c == '_') c = '-';
        }
        return s;
    }
    return std::nullopt;
}

// Built again on every call; only "version" comes from uname, the other values are fixed.
Json os_page_values() {
    Json v = Json::object();
    v["arch"] = "x86_64";
    v["platform"] = "linux";
    v["os_type"] = "linux";
    v["family"] = "unix";
    v["version"] = os_version();
    v["exe_extension"] = "";
    v["eol"] = "\n";
    return v;
}

namespace {

// An operation without arguments, named N.
template <OpName N>
struct Plain {
    // Has no fields and no args(), so the operation takes no arguments.
    static constexpr std::string_view name = N.view();
};

// --- app

using AppOperations =
    Operations<Plain<"name">, Plain<"version">, Plain<"identifier">, Plain<"framework_version">,
               Plain<"bundle_type">, Plain<"supports_multiple_windows">, Plain<"register_listener">,
               Plain<"remove_listener">>;

// An operation whose answer is `value()`.
template <class Op, class Table, class F>
void bind_answer(Table& ops, F value) {
    // The callable is moved into the handler and called again on each invocation. A nullptr result
    // resolves as JSON null.
    ops.template bind<Op>([value = std::move(value)](fw::Invocation& inv, const Op&) {
        inv.responder->resolve(Json(value()));
    });
}

// Binds each of the eight operations listed in AppOperations.
AppOperations app_operations() {
    AppOperations ops;
    bind_answer<Plain<"name">>(ops, [] { return std::string(values::product_name); });
    bind_answer<Plain<"version">>(ops, [] { return std::string(values::version); });
    bind_answer<Plain<"identifier">>(ops, [] { return std::string(values::identifier); });
    bind_answer<Plain<"framework_version">>(ops, framework_version);
    // One self-contained program file; none of the usual package kinds.
    bind_answer<Plain<"bundle_type">>(ops, [] { return nullptr; });
    bind_answer<Plain<"supports_multiple_windows">>(ops, [] { return true; });
    // The application-level events that such listeners wait for do not occur here.
    bind_answer<Plain<"register_listener">>(ops, [] { return nullptr; });
    bind_answer<Plain<"remove_listener">>(ops, [] { return nullptr; });
    return ops;
}

class AppPlugin : public OperationsPlugin<AppOperations> {
  public:
    AppPlugin() : OperationsPlugin(app_operations()) {}
    std::string_view name() const override { return "app"; }
};

// --- os

using OsOperations = Operations<Plain<"hostname">, Plain<"locale">, Plain<"version">, Plain<"arch">,
                                Plain<"platform">, Plain<"os_type">, Plain<"family">, Plain<"exe_extension">>;

// The answer of a fact that is the same on every machine this program runs on.
template <class Op>
void bind_page_value(OsOperations& ops) {
    // Op::name must match a key of os_page_values; arch, platform, os_type, family and
    // exe_extension all do.
    bind_answer<Op>(ops, [] { return os_page_values()[std::string(Op::name)]; });
}

OsOperations os_operations() {
    OsOperations ops;
    // Null when gethostname fails or returns an empty name.
    bind_answer<Plain<"hostname">>(ops, [] {
        auto h = hostname();
        return h ? Json(*h) : Json(nullptr);
    });
    bind_answer<Plain<"locale">>(ops, [] {
        auto l = locale_tag();
        return l ? Json(*l) : Json(nullptr);
    });
    // Calls os_version directly instead of going through the page-values object; the result is the
    // same.
    bind_answer<Plain<"version">>(ops, os_version);
    bind_page_value<Plain<"arch">>(ops);
    bind_page_value<Plain<"platform">>(ops);
    bind_page_value<Plain<"os_type">>(ops);
    bind_page_value<Plain<"family">>(ops);
    bind_page_value<Plain<"exe_extension">>(ops);
    return ops;
}

class OsPlugin : public OperationsPlugin<OsOperations> {
  public:
    OsPlugin() : OperationsPlugin(os_operations()) {}
    std::string_view name() const override { return "os"; }
};

// --- process

struct Exit {
    static constexpr std::string_view name = "exit";
    // Left empty when the caller gives no code; the exit handler then uses 0.
    std::optional<std::uint64_t> code;
    static constexpr auto args() { return std::tuple{op_arg("code", &Exit::code)}; }
};

using ProcessOperations = Operations<Plain<"restart">, Exit>;

ProcessOperations process_operations() {
    ProcessOperations ops;
    // Resolves with null first, then asks the application to restart.
    ops.bind<Plain<"restart">>([](fw::Invocation& inv, const auto&) {
        inv.responder->resolve_null();
        inv.app->request_restart();
    });
    ops.bind<Exit>([](fw::Invocation& inv, const Exit& a) {
        inv.responder->resolve_null();
        // A missing code exits with 0.
        inv.app->request_exit(static_cast<int>(a.code.value_or(0)));
    });
    return ops;
}

class ProcessPlugin : public OperationsPlugin<ProcessOperations> {
  public:
    ProcessPlugin() : OperationsPlugin(process_operations()) {}
    std::string_view name() const override { return "process"; }
};

}  // namespace

// Each call returns a new plugin holding freshly bound operations.
std::unique_ptr<fw::Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<fw::Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<fw::Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace vistrel::plugins
