// Times the AI-tool settings on large files: status, preview and apply on a ~/.claude.json
// (it grows with every project the tool has seen) from 1,000 to 50,000 members, then the same on
// the Codex config.toml edit (one table per project) against the ~/.claude.json edit of the same
// size at 1, 5, 10 and 20 MB, the two alternating run by run, with the machine's load printed:
// the edit of either should cost about the same and grow in step with the file. Beside them the
// status read right after each connect, and how much of the TOML text the TOML library read
// for the connect and that status together (once the file, and the few lines taken out).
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
#include "aitools/toml_edit.hpp"
#include "aitools/tools.hpp"

namespace fs = std::filesystem;
using namespace vistrel::aitools;

namespace {

constexpr std::string_view exe = "/opt/merovant/bin/merovant-vistrel";

// A pretty file like the real one: many project members, then the servers.
std::string claude_json(int members) {
    std::string out = "{\n  \"numStartups\": 412,\n";
    for (int i = 0; i < members; ++i) {
        out +=
            "  \"/home/person/src/project-" + std::to_string(i) +
            "\": {\n    \"allowedTools\": [],\n    \"lastCost\": 0.0123,\n    \"hasTrustDialogAccepted\": true\n  },\n";
    }
    out +=
        "  \"mcpServers\": {\n    \"github\": {\n      \"command\": \"npx\",\n      \"args\": [\"-y\", \"gh-mcp\"]\n"
        "    },\n    \"merovant\": {\n      \"command\": \"/old/place/merovant-vistrel\",\n      \"args\": [\"mcp\"]\n"
        "    }\n  }\n}\n";
    return out;
}

// A Codex file like the real one: a table per trusted project, then the servers.
std::string codex_toml(std::size_t bytes) {
    std::string out = "model = \"o3\"\napproval_policy = \"on-request\"\n";
    for (int i = 0; out.size() < bytes; ++i) {
        out += "\n[projects.\"/home/person/src/project-" + std::to_string(i) +
               "\"]\ntrust_level = \"trusted\"\n";
    }
    out +=
        "\n[mcp_servers.github]\ncommand = \"npx\"\nargs = [\"-y\", \"gh-mcp\"]\n\n"
        "[mcp_servers.merovant]\ncommand = \"/old/place/merovant-vistrel\"\nargs = [\"mcp\"]\n";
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
    ::unsetenv("CODEX_HOME");
    auto env = load_tool_environment();
    if (!env) fail(env.error());

    struct Row {
        Timing status, preview, on, off;
    };
    // Status, preview, and connect and disconnect in turn (each from a file that needs the
    // change), on `text` as the tool's file.
    auto measure = [&](AiTool tool, const std::string& text, int runs) {
        const fs::path path = ai_tool_config_path(tool, *env);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        Row row;
        row.status = median_ms(runs, [&] {
            if (ai_tool_status(*env, tool, exe).link != LinkState::OtherCopy) fail("status");
        });
        row.preview = median_ms(runs, [&] {
            auto p = preview_ai_tool_config(*env, tool, exe, true);
            if (!p || !p->changes || p->diff.empty()) fail("preview");
        });
        std::vector<Timing> on, off;
        for (int i = 0; i < runs; ++i) {
            on.push_back(median_ms(1, [&] {
                auto r = apply_ai_tool_config_with(*env, tool, exe, true);
                if (!r || !r->changed) fail("apply connect: " + (r ? std::string("no change") : r.error()));
            }));
            off.push_back(median_ms(1, [&] {
                auto r = apply_ai_tool_config_with(*env, tool, exe, false);
                if (!r || !r->changed)
                    fail("apply disconnect: " + (r ? std::string("no change") : r.error()));
            }));
        }
        auto mid = [](std::vector<Timing> v) {
            std::vector<double> w, c;
            for (auto t : v) w.push_back(t.wall), c.push_back(t.cpu);
            std::sort(w.begin(), w.end());
            std::sort(c.begin(), c.end());
            return Timing{w[w.size() / 2], c[c.size() / 2]};
        };
        row.on = mid(on);
        row.off = mid(off);
        return row;
    };
    auto cell = [](Timing t) {
        static char buf[4][32];
        static int k = 0;
        char* b = buf[k++ % 4];
        std::snprintf(b, 32, "%6.1f / %6.1f", t.wall, t.cpu);
        return b;
    };

    std::printf("Claude Code ~/.claude.json; milliseconds, median; wall / processor time of the thread\n");
    std::printf("%9s %6s %15s %15s %15s %15s\n", "members", "MB", "status", "preview", "apply-connect",
                "apply-disconn");
    for (int members : sizes) {
        std::string text = claude_json(members);
        Row r = measure(AiTool::ClaudeCode, text, members >= 20000 ? 7 : 15);
        std::printf("%9d %6.2f %15s %15s %15s %15s\n", members, static_cast<double>(text.size()) / 1e6,
                    cell(r.status), cell(r.preview), cell(r.on), cell(r.off));
    }

    // The TOML edit beside the JSON edit of a file of the same size, the two taking turns run by
    // run (which goes first alternates too), so a load that drifts meets both alike: a ratio per
    // run, and the median of them. Both should also grow with the size and no faster.
    const double member_bytes = static_cast<double>(claude_json(2).size() - claude_json(1).size());
    auto load_text = [] {
        double load[3] = {0, 0, 0};
        if (::getloadavg(load, 3) < 1) return std::string("unknown");
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f on %ld cores", load[0], load[1], load[2],
                      ::sysconf(_SC_NPROCESSORS_ONLN));
        return std::string(buf);
    };
    // Processor time of one connect, from a file that needs it (the entry is taken out first),
    // and of the status read right after it; for TOML also how much of the text the library read.
    struct Connect {
        double edit = 0, status = 0;
        std::size_t library_bytes = 0;
    };
    auto connect = [&](AiTool tool, const std::string& text) {
        const fs::path path = ai_tool_config_path(tool, *env);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        auto off = apply_ai_tool_config_with(*env, tool, exe, false);
        if (!off) fail("apply disconnect: " + off.error());
        Connect out;
        const std::size_t read_before = toml_bytes_read();
        out.edit = median_ms(1, [&] {
                       auto r = apply_ai_tool_config_with(*env, tool, exe, true);
                       if (!r || !r->changed)
                           fail("apply connect: " + (r ? std::string("no change") : r.error()));
                   }).cpu;
        out.status = median_ms(1, [&] {
                         if (ai_tool_status(*env, tool, exe).link != LinkState::Connected)
                             fail("status after connect");
                     }).cpu;
        out.library_bytes = toml_bytes_read() - read_before;
        return out;
    };
    std::printf("\nCodex config.toml connect / ~/.claude.json connect of the same size; processor time\n");
    std::printf("load before: %s\n", load_text().c_str());
    std::printf("%6s %10s %10s %9s %12s %12s %12s  %s\n", "MB", "toml ms", "json ms", "median", "toml status",
                "json status", "toml read", "ratio of each run");
    for (double mb : {1.0, 5.0, 10.0, 20.0}) {
        const auto bytes = static_cast<std::size_t>(mb * 1e6);
        const std::string toml = codex_toml(bytes);
        const std::string json = claude_json(static_cast<int>(static_cast<double>(bytes) / member_bytes));
        const int runs = mb >= 10 ? 5 : 7;
        std::vector<double> toml_ms, json_ms, ratios, toml_status, json_status, toml_read;
        for (int i = 0; i < runs; ++i) {
            Connect t, j;
            if (i % 2 == 0) {
                t = connect(AiTool::Codex, toml);
                j = connect(AiTool::ClaudeCode, json);
            } else {
                j = connect(AiTool::ClaudeCode, json);
                t = connect(AiTool::Codex, toml);
            }
            toml_ms.push_back(t.edit);
            json_ms.push_back(j.edit);
            ratios.push_back(t.edit / j.edit);
            toml_status.push_back(t.status);
            json_status.push_back(j.status);
            toml_read.push_back(static_cast<double>(t.library_bytes) / static_cast<double>(toml.size()));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::string each;
        for (double r : ratios) {
            char buf[16];
            std::snprintf(buf, sizeof buf, " %.2fx", r);
            each += buf;
        }
        std::printf("%6.2f %10.1f %10.1f %8.2fx %12.1f %12.1f %11.2fx %s\n",
                    static_cast<double>(toml.size()) / 1e6, median(toml_ms), median(json_ms), median(ratios),
                    median(toml_status), median(json_status), median(toml_read), each.c_str());
    }
    std::printf("load after: %s\n", load_text().c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
