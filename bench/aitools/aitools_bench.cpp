// Times the AI-tool settings on a large ~/.claude.json (the file grows with every project the
// tool has seen): status, preview and apply, for files from 1,000 to 50,000 members.
//
//   aitools_bench [members...]     default: 1000 2000 5000 10000 20000 50000
//
// Runs in a temporary HOME; prints the median of several runs per operation in milliseconds.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "aitools/apply.hpp"
#include "aitools/preview.hpp"
#include "aitools/tools.hpp"

namespace fs = std::filesystem;
using namespace vistrel::aitools;

namespace {

constexpr std::string_view exe = "/opt/merovant/bin/merovant-vistrel";

// A pretty file like the real one: many project members, then the servers.
std::string claude_json(int members) {
    std::string out = "{\n  \"numStartups\": 412,\n";
    for (int i = 0; i < members; ++i) {
        out += "  \"/home/person/src/project-" + std::to_string(i) +
               "\": {\n    \"allowedTools\": [],\n    \"lastCost\": 0.0123,\n    \"hasTrustDialogAccepted\": "
               "true\n  },\n";
    }
    out +=
        "  \"mcpServers\": {\n    \"github\": {\n      \"command\": \"npx\",\n      \"args\": [\"-y\", "
        "\"gh-mcp\"]\n"
        "    },\n    \"merovant\": {\n      \"command\": \"/old/place/merovant-vistrel\",\n      \"args\": "
        "[\"mcp\"]\n"
        "    }\n  }\n}\n";
    return out;
}

// The machine may be busy with other work: the processor time of this thread is reported
// beside the wall time, and is the steadier of the two.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Timing median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        double cpu_start = thread_cpu_ms();
        fn();
        cpu.push_back(thread_cpu_ms() - cpu_start);
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void fail(const std::string& what) {
    std::fprintf(stderr, "aitools_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 2000, 5000, 10000, 20000, 50000};

    std::string tmpl = (fs::temp_directory_path() / "aitools-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    fs::path home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("PATH", (home / "bin").c_str(), 1);  // no "claude": the file is edited
    auto env = load_tool_environment();
    if (!env) fail(env.error());
    fs::path path = ai_tool_config_path(AiTool::ClaudeCode, *env);

    std::printf("milliseconds, median; wall / processor time of the thread\n");
    std::printf("%9s %6s %15s %15s %15s %15s\n", "members", "MB", "status", "preview", "apply-connect",
                "apply-disconn");
    for (int members : sizes) {
        std::string text = claude_json(members);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const int runs = members >= 20000 ? 7 : 15;

        Timing status = median_ms(runs, [&] {
            if (ai_tool_status(*env, AiTool::ClaudeCode, exe).link != LinkState::OtherCopy) fail("status");
        });
        Timing preview = median_ms(runs, [&] {
            auto p = preview_ai_tool_config(*env, AiTool::ClaudeCode, exe, true);
            if (!p || !p->changes || p->diff.empty()) fail("preview");
        });
        // Connect and disconnect in turn, each from a file that needs the change.
        std::vector<Timing> on, off;
        for (int i = 0; i < runs; ++i) {
            on.push_back(median_ms(1, [&] {
                auto r = apply_ai_tool_config_with(*env, AiTool::ClaudeCode, exe, true);
                if (!r || !r->changed) fail("apply connect");
            }));
            off.push_back(median_ms(1, [&] {
                auto r = apply_ai_tool_config_with(*env, AiTool::ClaudeCode, exe, false);
                if (!r || !r->changed) fail("apply disconnect");
            }));
        }
        auto mid = [](std::vector<Timing> v) {
            std::vector<double> w, c;
            for (auto t : v) w.push_back(t.wall), c.push_back(t.cpu);
            std::sort(w.begin(), w.end());
            std::sort(c.begin(), c.end());
            return Timing{w[w.size() / 2], c[c.size() / 2]};
        };
        auto cell = [](Timing t) {
            static char buf[4][32];
            static int k = 0;
            char* b = buf[k++ % 4];
            std::snprintf(b, 32, "%6.1f / %6.1f", t.wall, t.cpu);
            return b;
        };
        std::printf("%9d %6.2f %15s %15s %15s %15s\n", members, static_cast<double>(text.size()) / 1e6,
                    cell(status), cell(preview), cell(mid(on)), cell(mid(off)));
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
