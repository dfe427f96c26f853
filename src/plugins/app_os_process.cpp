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

std::string framework_version() { return "vistrel-webview " + std::string(values::version); }

std::optional<std::string> hostname() {
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return std::nullopt;
    return std::string(name);
}

std::string os_version() {
    struct utsname u {};
    if (::uname(&u) != 0) return "";
    return u.release;
}

std::optional<std::string> locale_tag() {
    // The same order the C library uses for messages; "C" and "POSIX" say nothing.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s == "C" || s == "POSIX" || s.empty()) return std::nullopt;
        for (auto& c : s) {
            if (c == '_') c = '-';
        }
        return s;
    }
    return std::nullopt;
}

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

class AppPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        auto& r = *inv.responder;
        if (command == "name") {
            r.resolve(std::string(values::product_name));
        } else if (command == "version") {
            r.resolve(std::string(values::version));
        } else if (command == "identifier") {
            r.resolve(std::string(values::identifier));
        } else if (command == "framework_version") {
            r.resolve(framework_version());
        } else if (command == "bundle_type") {
            // One self-contained program file; none of the usual package kinds.
            r.resolve_null();
        } else if (command == "supports_multiple_windows") {
            r.resolve(true);
        } else if (command == "register_listener" || command == "remove_listener") {
            // The application-level events that such listeners wait for do not occur here.
            r.resolve_null();
        } else {
            return false;
        }
        return true;
    }
};

class OsPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "os"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        auto& r = *inv.responder;
        if (command == "hostname") {
            auto h = hostname();
            r.resolve(h ? Json(*h) : Json(nullptr));
        } else if (command == "locale") {
            auto l = locale_tag();
            r.resolve(l ? Json(*l) : Json(nullptr));
        } else if (command == "version") {
            r.resolve(os_version());
        } else if (command == "arch" || command == "platform" || command == "os_type" ||
                   command == "family" || command == "exe_extension") {
            r.resolve(os_page_values()[std::string(command)]);
        } else {
            return false;
        }
        return true;
    }
};

class ProcessPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "process"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        if (command == "restart") {
            inv.responder->resolve_null();
            inv.app->request_restart();
        } else if (command == "exit") {
            auto code = u64_arg(args_of(inv), "code").value_or(0);
            inv.responder->resolve_null();
            inv.app->request_exit(static_cast<int>(code));
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<fw::Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<fw::Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<fw::Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace vistrel::plugins
