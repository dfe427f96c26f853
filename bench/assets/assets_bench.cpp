// How long a request for the largest embedded asset takes, since every request decodes its
// asset again: the largest asset of this build, and a synthetic entry module of 4.3 MB (the
// size a full web interface build reaches).
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app_context/app_context.hpp"
#include "app_context/assets.hpp"
#include "context/asset_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class Fn>
double median_ms(int runs, Fn fn) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string synthetic_module(std::size_t size) {
    std::string out;
    out.reserve(size + 128);
    for (unsigned i = 0; out.size() < size; ++i) {
        out += "function component" + std::to_string(i) + "(props){const state=useState(" +
               std::to_string(i * 7 % 97) + ");return h(\"div\",{className:\"row-" + std::to_string(i % 13) +
               "\"},props.children,state[0]);}\n";
    }
    out.resize(size);
    return out;
}

}  // namespace

int main() {
    using namespace vistrel::context;
    auto entries = asset_entries();
    if (!entries.empty()) {
        const AssetEntry* largest =
            &*std::max_element(entries.begin(), entries.end(),
                               [](const AssetEntry& a, const AssetEntry& b) { return a.size < b.size; });
        const std::string uri = "vistrel://localhost" + std::string(largest->key);
        std::size_t plain = embedded_assets().get(largest->key)->size();
        double decode = median_ms(50, [&] { (void)embedded_assets().get(largest->key); });
        double serve = median_ms(50, [&] { (void)serve_asset(uri); });
        std::printf("largest embedded asset %s: %u bytes stored, %zu plain\n",
                    std::string(largest->key).c_str(), largest->size, plain);
        std::printf("  decode %.3f ms, whole request %.3f ms (median of 50)\n", decode, serve);
        double page = median_ms(50, [&] { (void)serve_asset("vistrel://localhost/"); });
        std::printf("  the page with its policy header: %.3f ms\n", page);
    } else {
        std::printf("this build carries no web assets\n");
    }

    const std::string module = synthetic_module(4'340'281);
    std::size_t size = BrotliEncoderMaxCompressedSize(module.size());
    std::vector<std::uint8_t> stream(size);
    BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, module.size(),
                          reinterpret_cast<const std::uint8_t*>(module.data()), &size, stream.data());
    stream.resize(size);
    double decode = median_ms(20, [&] { (void)decode_brotli(stream); });
    std::printf("synthetic entry module: %zu bytes stored, %zu plain: decode %.3f ms (median of 20)\n",
                stream.size(), module.size(), decode);
    return 0;
}
