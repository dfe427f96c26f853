// What every benchmark prints beside its times: the median and range of run-by-run figures,
// the machine's load and processor time. Every figure here is one where lower is better (times,
// memory, ratios of those), so the median of an even count is the upper of the two middle
// values: a run never reports its kinder half. Benchmarks run an odd count where they can.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// A benchmark that can't measure stops with a message rather than printing 0.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

struct Spread {
    double median = 0, min = 0, max = 0;
    std::size_t count = 0;
};

inline Spread spread(std::vector<double> v, const std::string& what) {
    if (v.empty()) fail("no runs of " + what + " were measured");
    for (double x : v)
        if (!std::isfinite(x)) fail(what + " was not measured in every run");
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back(), v.size()};
}

// "median 1.23 (1.01–1.50)" with the given format for each value.
inline std::string text(const Spread& s, const char* format = "%.2f") {
    char a[32], b[32], c[32], out[128];
    std::snprintf(a, sizeof a, format, s.median);
    std::snprintf(b, sizeof b, format, s.min);
    std::snprintf(c, sizeof c, format, s.max);
    std::snprintf(out, sizeof out, "median %s (%s–%s)", a, b, c);
    return out;
}

// The 1, 5 and 15 minute load and the cores, from /proc/loadavg.
inline std::string load_text() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 3) fail("the machine's load can't be read");
    char buf[80];
    std::snprintf(buf, sizeof buf, "load %.2f %.2f %.2f on %ld cores", load[0], load[1], load[2],
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return buf;
}

inline double cpu_ms(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// User and system time of this process (all its threads), in ms.
inline double self_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpu_ms(u);
}

// User and system time of this process's children that have ended and been waited for, in ms.
inline double children_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return cpu_ms(u);
}

// The line every benchmark closes a comparison with: ours, the peer and their ratio, each as
// the median and range over the alternating runs.
inline void print_comparison(const std::string& what, const std::vector<double>& ours,
                             const std::vector<double>& peer, const char* unit) {
    if (ours.size() != peer.size()) fail(what + ": ours and the peer ran a different number of times");
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / peer[i]);
    const Spread o = spread(ours, what + " (ours)"), p = spread(peer, what + " (peer)");
    const Spread r = spread(ratios, what + " (ratio)");
    std::printf("%s: ours %s %s, peer %s %s, ours / peer %s over %zu alternating runs\n", what.c_str(),
                text(o).c_str(), unit, text(p).c_str(), unit, text(r, "%.2fx").c_str(), r.count);
}

inline const char* median_note() { return "median: the upper middle value for an even count"; }

}  // namespace bench
