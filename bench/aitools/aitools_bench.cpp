// Times the AI-tool settings on large files: status, preview and apply on a ~/.claude.json
// (it grows with every project the tool has seen) from 1,000 to 50,000 members, then the Codex
// config.toml connect (one table per project) against one reading of the same file by the TOML
// library at 1, 5, 10 and 20 MB, the two alternating run by run, with the machine's load
// printed: the connect reads the file with the library once, and its own passes should add
// little to that at every size. Beside them the ~/.claude.json connect of the same size (for
// information), the status read right after each connect, and how much of the TOML text the
// TOML library read for the connect and that status together (once the file, and the few lines
// taken out).
//
//   aitools_bench [members...]     default: 1000 2000 5000 10000 20000 50000
//   aitools_bench --toml           the TOML connect against the library's reading only
//   aitools_bench --profile MB     one TOML connect (connect_once) and one reading by the
//                                  library (peer_parse) of a file of MB megabytes, for a profiler
//
// Runs in a temporary HOME; prints medians of several runs (the upper middle for an even count)
// in milliseconds.
#include <stdlib.h>
#include <sys/resource.h>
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

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "../support/figures.hpp"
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

// Pages this thread touched for the first time (minor faults): on a virtual machine each costs
// more than the scanning of a page, and unlike the time the count does not move with the load.
long thread_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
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

// The middle of the sorted values; the upper of the two middle ones for an even count (every
// figure here is one where lower is better).
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One reading of the whole text by the TOML library: the peer of the TOML connect. Not inlined,
// so a profile names it.
[[gnu::noinline]] void peer_parse(const std::string& text) {
    toml::parse_result result = toml::parse(text);
    if (!result) fail("toml++ parse");
}

// The tool's file holding `text`, without our entry (so that a connect has work to do).
void write_config(const ToolEnvironment& env, AiTool tool, const std::string& text) {
    const fs::path path = ai_tool_config_path(tool, env);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto off = apply_ai_tool_config_with(env, tool, exe, false);
    if (!off) fail("apply disconnect: " + off.error());
}

[[gnu::noinline]] void connect_once(const ToolEnvironment& env, AiTool tool) {
    auto r = apply_ai_tool_config_with(env, tool, exe, true);
    if (!r || !r->changed) fail("apply connect: " + (r ? std::string("no change") : r.error()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    double profile_mb = 0;
    bool toml_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--toml") {
            toml_only = true;
        } else if (std::string_view(argv[i]) == "--profile" && i + 1 < argc) {
            profile_mb = std::atof(argv[++i]);
        } else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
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

    if (profile_mb > 0) {
        // One TOML connect and one reading by the library, for a profiler that counts each
        // function's work (connect_once and peer_parse).
        const std::string toml = codex_toml(static_cast<std::size_t>(profile_mb * 1e6));
        write_config(*env, AiTool::Codex, toml);
        connect_once(*env, AiTool::Codex);
        peer_parse(toml);
        std::error_code ec;
        fs::remove_all(home, ec);
        return 0;
    }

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
            return Timing{w[(w.size() - 1) / 2], c[(c.size() - 1) / 2]};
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

    if (!toml_only)
        std::printf(
            "Claude Code ~/.claude.json; milliseconds, median; wall / processor time of the thread\n");
    if (!toml_only)
        std::printf("%9s %6s %15s %15s %15s %15s\n", "members", "MB", "status", "preview", "apply-connect",
                    "apply-disconn");
    for (int members : toml_only ? std::vector<int>{} : sizes) {
        std::string text = claude_json(members);
        Row r = measure(AiTool::ClaudeCode, text, members >= 20000 ? 7 : 15);
        std::printf("%9d %6.2f %15s %15s %15s %15s\n", members, static_cast<double>(text.size()) / 1e6,
                    cell(r.status), cell(r.preview), cell(r.on), cell(r.off));
    }

    // The TOML connect against one reading of the same file by the TOML library, the two taking
    // turns run by run (which goes first alternates too), so a load that drifts meets both alike:
    // a ratio per run, their median and range. The connect reads the file with the library once,
    // so the ratio is what the edit's own passes and the file's reading and writing add to that.
    // The ~/.claude.json connect of the same size is printed beside it for information.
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
        long faults = 0;
        std::size_t library_bytes = 0;
    };
    auto connect = [&](AiTool tool, const std::string& text) {
        write_config(*env, tool, text);
        Connect out;
        const std::size_t read_before = toml_bytes_read();
        const long faults_before = thread_minor_faults();
        out.edit = median_ms(1, [&] { connect_once(*env, tool); }).cpu;
        out.faults = thread_minor_faults() - faults_before;
        out.status = median_ms(1, [&] {
                         if (ai_tool_status(*env, tool, exe).link != LinkState::Connected)
                             fail("status after connect");
                     }).cpu;
        out.library_bytes = toml_bytes_read() - read_before;
        return out;
    };
    std::vector<double> peer_faults;
    auto peer = [&](const std::string& text) {
        const long faults_before = thread_minor_faults();
        const double ms = median_ms(1, [&] { peer_parse(text); }).cpu;
        peer_faults.push_back(static_cast<double>(thread_minor_faults() - faults_before));
        return ms;
    };
    std::printf(
        "\nCodex config.toml connect / one toml++ parse of the same file; processor time of the thread\n");
    std::printf("load before: %s\n", load_text().c_str());
    std::printf("%6s %5s %9s %9s %8s %15s %9s %8s %9s %6s %15s  %s\n", "MB", "runs", "toml ms", "parse ms",
                "median", "range", "ms/MB", "json ms", "status ms", "read", "new pages", "ratio of each run");
    for (double mb : {1.0, 5.0, 10.0, 20.0}) {
        const auto bytes = static_cast<std::size_t>(mb * 1e6);
        const std::string toml = codex_toml(bytes);
        const std::string json = claude_json(static_cast<int>(static_cast<double>(bytes) / member_bytes));
        const int runs = mb >= 10 ? 7 : 9;
        std::vector<double> toml_ms, parse_ms, json_ms, ratios, toml_status, toml_read, toml_faults;
        peer_faults.clear();
        for (int i = 0; i < runs; ++i) {
            Connect t;
            double p = 0;
            if (i % 2 == 0) {
                t = connect(AiTool::Codex, toml);
                p = peer(toml);
            } else {
                p = peer(toml);
                t = connect(AiTool::Codex, toml);
            }
            toml_ms.push_back(t.edit);
            toml_faults.push_back(static_cast<double>(t.faults));
            parse_ms.push_back(p);
            ratios.push_back(t.edit / p);
            toml_status.push_back(t.status);
            toml_read.push_back(static_cast<double>(t.library_bytes) / static_cast<double>(toml.size()));
            if (i < 3) json_ms.push_back(connect(AiTool::ClaudeCode, json).edit);
        }
        std::string each;
        for (double r : ratios) {
            char buf[16];
            std::snprintf(buf, sizeof buf, " %.2f", r);
            each += buf;
        }
        char range[32];
        std::snprintf(range, sizeof range, "%.2f-%.2fx", *std::min_element(ratios.begin(), ratios.end()),
                      *std::max_element(ratios.begin(), ratios.end()));
        const double size_mb = static_cast<double>(toml.size()) / 1e6;
        char pages[32];
        std::snprintf(pages, sizeof pages, "%.0f / %.0f", median(toml_faults), median(peer_faults));
        std::printf("%6.2f %5d %9.1f %9.1f %7.2fx %15s %9.1f %8.1f %9.1f %5.2fx %15s %s\n", size_mb, runs,
                    median(toml_ms), median(parse_ms), median(ratios), range, median(toml_ms) / size_mb,
                    median(json_ms), median(toml_status), median(toml_read), pages, each.c_str());
        char what[48];
        std::snprintf(what, sizeof what, "  %.0f MB, connect / toml++ reading", mb);
        bench::print_comparison(what, toml_ms, parse_ms, "ms");
    }
    std::printf("load after: %s\n", load_text().c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
