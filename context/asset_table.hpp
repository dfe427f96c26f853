#pragma once
// The embedded web assets as the build step generated them (see tools/asset_pack.cpp): every
// file of the web interface's build output as one raw brotli stream, the CSP hashes of the
// scripts, and the hashes of each page's inline scripts. All of it lives in read-only data.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vistrel::context {

struct AssetEntry {
    std::string_view key;  // "/index.html", "/assets/index-….js"
    std::uint32_t offset;  // of its stream in asset_blob()
    std::uint32_t size;    // of its stream
};

// One page's run in page_hash_list().
struct PageHashRun {
    std::string_view key;
    std::uint32_t first;
    std::uint32_t count;
};

std::span<const AssetEntry> asset_entries();  // sorted by key, byte order
std::span<const std::uint8_t> asset_blob();
// "'sha256-…'" of every ".js" file, sorted in byte order.
std::span<const std::string_view> script_hashes();
std::span<const std::string_view> page_hash_list();
std::span<const PageHashRun> page_hash_runs();

}  // namespace vistrel::context
