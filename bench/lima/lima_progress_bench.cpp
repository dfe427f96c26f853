// Processor time of turning a VM tool's output into "lima://progress" events when the tool
// writes one very long line (a progress bar redrawn with "\r" and never ended, or a dump),
// beside the same number of bytes in ordinary 80-byte lines. The tool is `cat` of a prepared
// file, so the figures are this process's own work: reading the pipe, splitting and checking
// the lines. A reader that grows with the output and no faster shows a ratio near 1 against the
// short lines, and about 4 between 64 and 16 MiB.
//
//   lima_progress_bench [MiB...]     default: 16 32 64
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lima/runner.hpp"

namespace fs = std::filesystem;
using namespace vistrel;

namespace {

// User and system time of this process (its threads included, the child not).
double self_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "lima_progress_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Run {
    double cpu_ms = 0;
    long events = 0;
};

// Median processor time of streaming `file` through the reader.
Run stream_file(const fs::path& file, int runs) {
    std::vector<double> times;
    long events = 0;
    for (int i = 0; i < runs; ++i) {
        process::SpawnOptions command;
        command.program = "/bin/cat";
        command.args = {file.string()};
        events = 0;
        fw::EmitFn emit = [&events](std::string_view, const Json&) { ++events; };
        const double start = self_cpu_ms();
        if (auto r = lima::run_streaming(emit, "bench", command); !r) fail(r.error());
        times.push_back(self_cpu_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], events};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {16, 32, 64};

    std::string tmpl = (fs::temp_directory_path() / "lima-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    const fs::path folder = tmpl;

    std::printf("processor time of this process, median of 3, milliseconds\n");
    std::printf("%6s %14s %14s %11s %14s\n", "MiB", "one line", "80-byte lines", "long/short",
                "vs first size");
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
        const Run a = stream_file(one, 3);
        const Run b = stream_file(many, 3);
        if (a.events != 1) fail("the long line gave " + std::to_string(a.events) + " events");
        if (first == 0) first = a.cpu_ms;
        std::printf("%6d %14.1f %14.1f %10.2fx %13.2fx\n", mib, a.cpu_ms, b.cpu_ms, a.cpu_ms / b.cpu_ms,
                    a.cpu_ms / first);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
