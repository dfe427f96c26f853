// How fast agent output reaches the page: a scripted agent (this program in agent mode) writes
// N JSON lines, each stamped with the monotonic clock when written, one write() per line as an
// ACP SDK does; the session's reader parses each line and emits "acp://message". The emit
// here serialises the payload (as the bridge does) and records the arrival time.
//
// Ours is the burst (the agent writes as fast as it can); the peer the same lines paced one every
// 20 us, the latency without a backlog. The two alternate run by run; each prints its rate,
// latency, this process's processor time (the reader) and the agent's, then the ratios as median
// and range and the load.
//
//   acp_relay_bench [lines=100000] [runs=4]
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

#include "../support/figures.hpp"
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

struct Result {
    double rate = 0, p50_us = 0, p99_us = 0, reader_cpu_ms = 0, agent_cpu_ms = 0;
};

Result relay(long lines, bool paced) {
    char tmpl[] = "/tmp/vistrel-acp-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) bench::fail("acp_relay_bench: no temporary folder");
    const fs::path root = tmpl;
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
    };
    const double cpu_before = bench::self_cpu_ms(), agent_before = bench::children_cpu_ms();
    const auto started = now_ns();
    {
        auto handle = vistrel::acp::start(emit, "cursor", root.string());
        if (!handle) bench::fail("acp_relay_bench: start failed: " + handle.error());
        while (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ended = now_ns();
    Result out;
    out.reader_cpu_ms = bench::self_cpu_ms() - cpu_before;
    // The agent counts once it has been waited for, which may come just after its exit event.
    for (int i = 0; i < 200 && (out.agent_cpu_ms = bench::children_cpu_ms() - agent_before) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::remove_all(root);
    std::lock_guard lock(mutex);
    if (latencies.size() != static_cast<std::size_t>(lines))
        bench::fail("acp_relay_bench: " + std::to_string(latencies.size()) + " of " + std::to_string(lines) +
                    " lines relayed");
    if (out.agent_cpu_ms <= 0) bench::fail("acp_relay_bench: the agent's processor time can't be read");
    out.rate = static_cast<double>(latencies.size()) / (static_cast<double>(ended - started) / 1e9);
    out.p50_us = percentile(latencies, 0.5);
    out.p99_us = percentile(latencies, 0.99);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long lines = 100'000;
    int runs = 4;
    bool paced = false;
    bool agent = false;
    std::vector<long> numbers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--agent")
            agent = true;
        else if (a == "--paced")
            paced = true;
        else
            numbers.push_back(std::atol(argv[i]));
    }
    if (!numbers.empty()) lines = numbers[0];
    if (agent) return run_agent(lines, paced);
    if (numbers.size() > 1) runs = static_cast<int>(numbers[1]);
    if (lines < 1 || runs < 1) bench::fail("acp_relay_bench: lines and runs must be at least 1");

    std::printf(
        "ours: %ld lines in a burst; peer: the same lines paced one every 20 us; %d alternating runs\n"
        "(%s); start: %s\n",
        lines, runs, bench::median_note(), bench::load_text().c_str());
    std::printf("run  first   mode   messages/s  p50 us  p99 us  reader cpu ms  agent cpu ms\n");
    std::vector<Result> burst, paced_runs;
    for (int r = 0; r < runs; ++r) {
        const bool burst_first = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool is_paced = burst_first == (k == 1);
            Result x = relay(lines, is_paced);
            (is_paced ? paced_runs : burst).push_back(x);
            std::printf("%3d  %-6s  %-5s %11.0f %7.1f %7.1f %14.1f %13.1f\n", r + 1,
                        burst_first ? "burst" : "paced", is_paced ? "paced" : "burst", x.rate, x.p50_us,
                        x.p99_us, x.reader_cpu_ms, x.agent_cpu_ms);
        }
    }
    auto pick = [](const std::vector<Result>& v, double Result::*f) {
        std::vector<double> out;
        for (const auto& x : v) out.push_back(x.*f);
        return out;
    };
    bench::print_comparison("latency p50", pick(burst, &Result::p50_us), pick(paced_runs, &Result::p50_us),
                            "us");
    bench::print_comparison("latency p99", pick(burst, &Result::p99_us), pick(paced_runs, &Result::p99_us),
                            "us");
    bench::print_comparison("reader cpu", pick(burst, &Result::reader_cpu_ms),
                            pick(paced_runs, &Result::reader_cpu_ms), "ms");
    bench::print_comparison("agent cpu", pick(burst, &Result::agent_cpu_ms),
                            pick(paced_runs, &Result::agent_cpu_ms), "ms");
    std::printf("end: %s\n", bench::load_text().c_str());
    return 0;
}
