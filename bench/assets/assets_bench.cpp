// How long a request for the largest embedded asset takes, since every request decodes its
// asset again: the largest asset of this build, and a synthetic entry module of 4.3 MB (the
// size a full web interface build reaches). The two alternate run by run; each is timed by the
// clock and by this thread's processor time, with their ratio as median and range and the load.
//
//   assets_bench [runs=21]
#include <brotli/encode.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "../support/figures.hpp"
#include "app_context/app_context.hpp"
#include "app_context/assets.hpp"
#include "context/asset_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Compares, run by run, a whole request for the largest embedded asset with a Brotli decode of a
// synthetic module, and also times a request for the page root on its own. time_once wraps any
// call and appends its wall and processor milliseconds to a Times. main builds and compresses the
// module once, before the loop, so the peer's timing holds only the decode.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Entry i of wall and of cpu come from the same call, so both vectors always hold one entry per
// timed call.
struct Times {
    std::vector<double> wall, cpu;
};

template <class Fn>
void time_once(Times& into, Fn fn) {
    // The processor clock is read before the wall clock starts and again after it stops, so the
    // wall interval lies inside the processor one.
    const double cpu = thread_cpu_ms();
    const auto start = Clock::now();
    fn();
    into.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    into.cpu.push_back(thread_cpu_ms() - cpu);
}

std::string synthetic_module(std::size_t size) {
    std::string out;
    out.reserve(size + 128);
    // Whole lines are appended until the size is reached, so the text can overshoot by part of one
    // line; the resize below cuts it back to exactly `size`.
    for (unsigned i = 0; out.size() < size; ++i) {
        // The numbers change from line to line so that the text is not one line repeated; for i =
        // 20 the state is 140 % 97 = 43 and the class is row-7.
        out += "function component" + std::to_string(i) + "(props){const state=useState(" +
               std::to_string(i * 7 % 97) + ");return h(\"div\",{className:\"row-" + std::to_string(i % 13) +
               "\"},props.children,state[0]);}\n";
    }
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistrel::context;
    // atoi gives 0 for text that is not a number, which the check below rejects.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    if (runs < 1) bench::fail("assets_bench: runs must be at least 1");
    auto entries = asset_entries();
    if (entries.empty()) bench::fail("assets_bench: this build carries no web assets to measure");
    // Of several entries that tie for the largest size, max_element keeps the first.
    const AssetEntry* largest =
        &*std::max_element(entries.begin(), entries.end(),
                           [](const AssetEntry& a, const AssetEntry& b) { return a.size < b.size; });
    const std::string uri = "vistrel://localhost" + std::string(largest->key);
    auto asset = embedded_assets().get(largest->key);
    if (!asset) bench::fail("assets_bench: the largest asset can't be decoded");
    const std::size_t plain = asset->size();

    const std::string module = synthetic_module(4'340'281);
    // `size` starts as Brotli's upper bound for the output buffer; the compress call replaces it
    // with the bytes actually written. Quality is 9 and the window is 2^22 bytes.
    std::size_t size = BrotliEncoderMaxCompressedSize(module.size());
    std::vector<std::uint8_t> stream(size);
    if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, module.size(),
                               reinterpret_cast<const std::uint8_t*>(module.data()), &size, stream.data()))
        bench::fail("assets_bench: the synthetic module can't be compressed");
    stream.resize(size);

    std::printf("ours: a whole request for the largest embedded asset %s (%u bytes stored, %zu plain)\n",
                std::string(largest->key).c_str(), largest->size, plain);
    std::printf("peer: decoding a synthetic entry module (%zu bytes stored, %zu plain)\n", stream.size(),
                module.size());
    std::printf("%d alternating runs (%s); start: %s\n", runs, bench::median_note(),
                bench::load_text().c_str());
    Times ours, peer, page;
    for (int i = 0; i < runs; ++i) {
        auto a = [&] { time_once(ours, [&] { (void)serve_asset(uri); }); };
        auto b = [&] { time_once(peer, [&] { (void)decode_brotli(stream); }); };
        // The order alternates, so a load that drifts during the runs falls on both alike.
        if (i % 2 == 0)
            a(), b();
        else
            b(), a();
        time_once(page, [&] { (void)serve_asset("vistrel://localhost/"); });
    }
    bench::print_comparison("wall time", ours.wall, peer.wall, "ms");
    bench::print_comparison("processor time of the thread", ours.cpu, peer.cpu, "ms");
    std::printf("the page with its policy header: %s ms wall, %s ms processor\n",
                bench::text(bench::spread(page.wall, "the page")).c_str(),
                bench::text(bench::spread(page.cpu, "the page")).c_str());
    std::printf("end: %s\n", bench::load_text().c_str());
    return 0;
}
