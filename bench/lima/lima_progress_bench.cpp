// Processor time of turning a VM tool's output into "lima://progress" events when the tool
// writes one very long line (a progress bar redrawn with "\r" and never ended, or a dump),
// beside the same number of bytes in ordinary 80-byte lines. The tool is `cat` of a prepared
// file, so the figures are this process's own work: reading the pipe, splitting and checking
// the lines. A reader that grows with the output and no faster shows a ratio near 1 against the
// short lines, and about 4 between 64 and 16 MiB. The two alternate run by run (which goes first
// alternates too); each size prints both, their ratio as median and range, and the load.
//
//   lima_progress_bench [--runs N] [MiB...]     default: 5 runs of 16 32 64
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/figures.hpp"
#include "lima/runner.hpp"

namespace fs = std::filesystem;
using namespace vistrel;

namespace {

void fail(const std::string& what) { bench::fail("lima_progress_bench: " + what); }

struct Run {
    double cpu_ms = 0;
    long events = 0;
};

// Processor time of this process (the reader's threads; `cat` is a child and not counted)
// streaming `file` through the reader once.
Run stream_file(const fs::path& file) {
    process::SpawnOptions command;
    command.program = "/bin/cat";
    command.args = {file.string()};
    Run run;
    fw::EmitFn emit = [&run](std::string_view, const Json&) { ++run.events; };
    const double start = bench::self_cpu_ms();
    if (auto r = lima::run_streaming(emit, "bench", command); !r) fail(r.error());
    run.cpu_ms = bench::self_cpu_ms() - start;
    if (run.cpu_ms <= 0) fail("no processor time measured for " + file.filename().string());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {16, 32, 64};
    if (runs < 1) fail("--runs needs at least 1");

    std::string tmpl = (fs::temp_directory_path() / "lima-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    const fs::path folder = tmpl;

    std::printf(
        "ours: one long line; peer: the same bytes in 80-byte lines; processor time of this\n"
        "process in ms, %d alternating runs a size (%s)\n",
        runs, bench::median_note());
    std::printf("start: %s\n", bench::load_text().c_str());
    double first = 0;
    for (int mib : sizes) {
        const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
        const fs::path one = folder / "one-line", many = folder / "short-lines";
        {
            std::string line = "time=\"2026-01-01T00:00:00Z\" level=info msg=\"";
            line.resize(bytes - 2, '#');
            line += "\"\n";
            std::ofstream(one, std::ios::binary | std::ios::trunc) << line;
            std::string text;
            text.reserve(bytes);
            const std::string row = "time=\"2026-01-01T00:00:00Z\" level=info msg=\"[" +
                                    std::string(30, '#') + "] downloading\"\n";
            while (text.size() + row.size() <= bytes) text += row;
            text.resize(bytes - 1, ' ');
            text += '\n';
            std::ofstream(many, std::ios::binary | std::ios::trunc) << text;
        }
        std::vector<double> ours, peer;
        for (int r = 0; r < runs; ++r) {
            Run a, b;
            if (r % 2 == 0) {
                a = stream_file(one);
                b = stream_file(many);
            } else {
                b = stream_file(many);
                a = stream_file(one);
            }
            if (a.events != 1) fail("the long line gave " + std::to_string(a.events) + " events");
            ours.push_back(a.cpu_ms);
            peer.push_back(b.cpu_ms);
        }
        const double mid = bench::spread(ours, "one line").median;
        if (first == 0) first = mid;
        bench::print_comparison(std::to_string(mib) + " MiB", ours, peer, "ms");
        std::printf("  one line against the first size: %.2fx\n", mid / first);
    }
    std::printf("end: %s\n", bench::load_text().c_str());
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
