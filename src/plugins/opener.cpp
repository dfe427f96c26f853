// "opener": links and sign-in pages in the person's browser, within the opener's scope, started
// as a program with the URL as its one argument (no shell ever reads the URL).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
    // Only the last 8 KiB of what it wrote are kept: its last line says why it failed.
    constexpr std::size_t kept = 8192;
    auto drain = [&] {
        char buf[1024];  // mutate: skip (a read's size: any size reads the same text)
        for (auto n = os::read(err_fd.get(), buf); n && *n > 0; n = os::read(err_fd.get(), buf)) {
            err.append(buf, *n);
            err.erase(0, err.size() - std::min(err.size(), kept));
        }
    };
    // Looked at every 50 ms for 3 s: a look more or less, a pause a little longer or shorter, is the
    // same to anyone (no look at all, or no pause, is what the tests would notice).
    for (int i = 0; i < 60; ++i) {  // mutate: skip (the pace above)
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
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // mutate: skip (the pace above)
    }
    err_fd.reset();
    std::thread([c = std::make_shared<process::Child>(std::move(child))] { c->wait(); }).detach();
    return {};
}

struct OpenUrl {
    static constexpr std::string_view name = "open_url";
    std::optional<std::string> url;
    static constexpr auto args() { return std::tuple{op_arg("url", &OpenUrl::url)}; }
};

// Opens the folders that hold `path` and each of `paths`.
struct RevealItemInDir {
    static constexpr std::string_view name = "reveal_item_in_dir";
    std::optional<std::string> path;
    Json paths;
    static constexpr auto args() {
        return std::tuple{op_arg("path", &RevealItemInDir::path), op_arg("paths", &RevealItemInDir::paths)};
    }
};

using OpenerOperations = Operations<OpenUrl, RevealItemInDir>;

OpenerOperations opener_operations() {
    OpenerOperations ops;
    ops.bind<OpenUrl>([](fw::Invocation& inv, const OpenUrl& a, const fw::Scopes& scopes) {
        auto responder = inv.responder;
        if (!a.url) return responder->reject(missing_arg(OpenUrl::name, "url"));
        if (auto ok = context::check_open_url(*a.url, scopes); !ok) return responder->reject(ok.error());
        fw::spawn_blocking([responder, target = *a.url] {
            auto r = launch(target);
            if (!r) return responder->reject(r.error());
            responder->resolve_null();
        });
    });
    ops.bind<RevealItemInDir>([](fw::Invocation& inv, const RevealItemInDir& a) {
        auto responder = inv.responder;
        std::vector<std::string> paths;
        if (a.path) paths.push_back(*a.path);
        if (a.paths.is_array()) {
            for (const auto& p : a.paths) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
        if (paths.empty()) return responder->reject(missing_arg(RevealItemInDir::name, "paths"));
        fw::spawn_blocking([responder, paths] {
            for (const auto& p : paths) {
                std::error_code ec;
                if (!std::filesystem::exists(p, ec)) return responder->reject("no such file: " + p);
                auto folder = std::filesystem::path(p).parent_path().string();
                if (auto r = launch(folder.empty() ? "." : folder); !r) return responder->reject(r.error());
            }
            responder->resolve_null();
        });
    });
    return ops;
}

class OpenerPlugin : public OperationsPlugin<OpenerOperations> {
  public:
    OpenerPlugin() : OperationsPlugin(opener_operations()) {}
    std::string_view name() const override { return "opener"; }
};

}  // namespace

std::unique_ptr<fw::Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace vistrel::plugins
