// How fast agent output reaches the page: a scripted agent (this program in agent mode) writes
// N JSON lines, each stamped with the monotonic clock when written, one write() per line as an
// ACP SDK does; the session's reader parses each line and emits "acp://message". The emit
// here serialises the payload (as the bridge does) and records the arrival time.
//
//   acp_relay_bench [lines]            burst: the agent writes as fast as it can
//   acp_relay_bench [lines] --paced    paced: one line every 20 us, latency without backlog
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acp/agents.hpp"

namespace fs = std::filesystem;

namespace {

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int run_agent(long lines, bool paced) {
    const std::string text(80, 'x');
    char buf[512];
    for (long i = 0; i < lines; ++i) {
        int n = std::snprintf(
            buf, sizeof buf,
            "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"seq\":%ld,\"t\":%lld,\"update\":{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"%s\"}}}}\n",
            i, static_cast<long long>(now_ns()), text.c_str());
        for (int off = 0; off < n;) {
            ssize_t w = ::write(1, buf + off, static_cast<std::size_t>(n - off));
            if (w <= 0) return 1;
            off += static_cast<int>(w);
        }
        if (paced) {
            const auto until = now_ns() + 20'000;
            while (now_ns() < until) {
            }
        }
    }
    return 0;
}

double percentile(std::vector<std::int64_t>& v, double p) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    long lines = 100'000;
    bool paced = false;
    bool agent = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--agent")
            agent = true;
        else if (a == "--paced")
            paced = true;
        else
            lines = std::atol(argv[i]);
    }
    if (agent) return run_agent(lines, paced);

    char tmpl[] = "/tmp/vistrel-acp-bench-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    fs::create_directories(root / "bin");
    {
        std::ofstream script(root / "bin" / "cursor-agent");
        script << "#!/bin/sh\nexec '" << fs::canonical("/proc/self/exe").string() << "' --agent " << lines
               << (paced ? " --paced" : "") << "\n";
    }
    fs::permissions(root / "bin" / "cursor-agent", fs::perms::owner_all);
    ::setenv("PATH", (root / "bin").c_str(), 1);

    std::mutex mutex;
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(lines));
    std::int64_t first_ns = 0, last_ns = 0;
    std::size_t bytes = 0;
    std::atomic<bool> exited{false};
    auto emit = [&](std::string_view event, const vistrel::Json& payload) {
        const std::string wire = vistrel::to_json(payload);  // what the bridge would send
        const std::int64_t t = now_ns();
        std::lock_guard lock(mutex);
        if (event == "acp://exit") {
            exited = true;
            return;
        }
        const auto& params = payload["message"]["params"];
        latencies.push_back(t - params["t"].get<std::int64_t>());
        if (!first_ns) first_ns = t;
        last_ns = t;
        bytes += wire.size();
    };
    const auto started = now_ns();
    auto handle = vistrel::acp::start(emit, "cursor", root.string());
    if (!handle) {
        std::fprintf(stderr, "start failed: %s\n", handle.error().c_str());
        return 1;
    }
    while (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto ended = now_ns();
    fs::remove_all(root);

    std::lock_guard lock(mutex);
    const double seconds = static_cast<double>(ended - started) / 1e9;
    std::printf("mode %s, %zu of %ld lines relayed, %zu payload bytes\n", paced ? "paced (20 us)" : "burst",
                latencies.size(), lines, bytes);
    std::printf("start to exit event: %.3f s, %.0f messages/s\n", seconds,
                static_cast<double>(latencies.size()) / seconds);
    std::printf("first to last message: %.3f s\n", static_cast<double>(last_ns - first_ns) / 1e9);
    std::printf("latency write -> event: p50 %.1f us, p99 %.1f us, max %.1f us\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
    return latencies.size() == static_cast<std::size_t>(lines) ? 0 : 1;
}
