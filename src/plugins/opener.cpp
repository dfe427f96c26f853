// "opener": links and sign-in pages in the person's browser, within the opener's scope, started
// as a program with the URL as its one argument (no shell ever reads the URL).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app_context/permissions.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/try.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/runtime.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

// Runs the desktop's opener for `target`. An opener that exits at once reports how it went; one
// that stays (some browsers run in the foreground of the first launch) counts as launched and
// is reaped in the background.
std::expected<void, std::string> launch(const std::string& target) {
    auto opener = find_on_process_path("xdg-open");
    if (!opener) return std::unexpected(std::string("no program to open links with (xdg-open) was found"));
    process::SpawnOptions spawn;
    spawn.program = *opener;
    spawn.args = {target};
    spawn.stdin_mode = process::Stdio::Null;
    spawn.stdout_mode = process::Stdio::Null;
    spawn.stderr_mode = process::Stdio::Pipe;
    auto child = TRY(process::spawn(spawn));
    os::Fd err_fd = child.take_stderr();
    (void)os::set_nonblocking(err_fd.get(), true);
    std::string err;
    auto drain = [&] {
        char buf[1024];
        for (auto n = os::read(err_fd.get(), buf); n && *n > 0; n = os::read(err_fd.get(), buf)) {
            if (err.size() < 8192) err.append(buf, *n);
        }
    };
    for (int i = 0; i < 60; ++i) {
        drain();
        if (auto status = child.try_wait()) {
            drain();
            err_fd.reset();
            if (status->success()) return {};
            while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
            auto nl = err.rfind('\n');
            if (nl != std::string::npos) err = err.substr(nl + 1);
            return std::unexpected(err.empty() ? "could not open " + target : err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    err_fd.reset();
    std::thread([c = std::make_shared<process::Child>(std::move(child))] { c->wait(); }).detach();
    return {};
}

class OpenerPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "opener"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override {
        const Json& args = args_of(inv);
        auto responder = inv.responder;
        if (command == "open_url") {
            auto url = string_arg(args, "url");
            if (!url) return responder->reject(missing_arg(command, "url")), true;
            if (auto ok = context::check_open_url(*url, scopes); !ok)
                return responder->reject(ok.error()), true;
            fw::spawn_blocking([responder, target = *url] {
                auto r = launch(target);
                if (!r) return responder->reject(r.error());
                responder->resolve_null();
            });
            return true;
        }
        if (command == "reveal_item_in_dir") {
            std::vector<std::string> paths;
            if (auto one = string_arg(args, "path")) paths.push_back(*one);
            if (const Json* many = json_find(args, "paths"); many && many->is_array()) {
                for (const auto& p : *many) {
                    if (p.is_string()) paths.push_back(p.get<std::string>());
                }
            }
            if (paths.empty()) return responder->reject(missing_arg(command, "paths")), true;
            fw::spawn_blocking([responder, paths] {
                for (const auto& p : paths) {
                    std::error_code ec;
                    if (!std::filesystem::exists(p, ec)) return responder->reject("no such file: " + p);
                    auto folder = std::filesystem::path(p).parent_path().string();
                    if (auto r = launch(folder.empty() ? "." : folder); !r)
                        return responder->reject(r.error());
                }
                responder->resolve_null();
            });
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<fw::Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace vistrel::plugins
