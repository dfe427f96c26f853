// Build step: packs the web interface's build output into the program.
//
//   asset_pack <dist folder> <output folder>
//
// Every regular file under the folder becomes one entry keyed "/" + its relative path, stored
// as one raw brotli stream. Writes into the output folder:
//   assets.bin      the streams, back to back
//   assets_blob.S   embeds assets.bin into read-only data
//   assets_table.cpp the key table, the sorted script hash list and the page hash map
// A missing folder gives an empty table (the program then answers every asset request with
// its "asset not found" page), so the native side builds before the web side has.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "'sha256-" + base64(SHA-256(bytes)) + "'"
std::string csp_hash(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string compress(const std::string& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::fprintf(stderr, "asset_pack: brotli compression failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The contents of the page's inline script elements (a script element with content).
std::vector<std::string> inline_scripts(const std::string& html) {
    std::string folded(html.size(), '\0');
    std::transform(html.begin(), html.end(), folded.begin(), lower);
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = folded.find("<script", pos);
        if (open == std::string::npos) break;
        char after = open + 7 < folded.size() ? folded[open + 7] : '\0';
        if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') {
            pos = open + 7;
            continue;
        }
        std::size_t tag_end = folded.find('>', open);
        if (tag_end == std::string::npos) break;
        std::size_t close = folded.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        std::string content = html.substr(tag_end + 1, close - tag_end - 1);
        if (!content.empty()) out.push_back(content);
        pos = close + 8;
    }
    return out;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Written into the embedding source so that it changes (and is assembled again) whenever the
// blob does.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool write_if_changed(const fs::path& p, const std::string& content) {
    if (fs::exists(p) && read_file(p) == content) return true;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: asset_pack <dist folder> <output folder>\n");
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path out_dir = argv[2];
    fs::create_directories(out_dir);

    std::map<std::string, fs::path> files;  // key -> file, in byte order of the key
    if (fs::is_directory(dist)) {
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file()) continue;
            files.emplace("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
        }
    } else {
        std::fprintf(stderr, "asset_pack: %s is not a folder; the program will carry no web assets\n",
                     dist.c_str());
    }

    std::string blob;
    std::vector<std::string> script_hashes;
    std::ostringstream entries;
    for (const auto& [key, path] : files) {
        const std::string bytes = read_file(path);
        const std::string stored = compress(bytes);
        entries << "    {" << cpp_string(key) << ", " << blob.size() << "u, " << stored.size() << "u},\n";
        blob += stored;
        if (key.ends_with(".js")) script_hashes.push_back(csp_hash(bytes));
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    // Page hashes: one flat list, each page naming its run in it.
    std::ostringstream page_list, page_runs;
    std::size_t page_hash_total = 0, page_count = 0;
    for (const auto& [key, path] : files) {
        if (!key.ends_with(".html")) continue;
        std::vector<std::string> hashes;
        for (const auto& script : inline_scripts(read_file(path))) hashes.push_back(csp_hash(script));
        page_runs << "    {" << cpp_string(key) << ", " << page_hash_total << "u, " << hashes.size()
                  << "u},\n";
        for (const auto& h : hashes) page_list << "    " << cpp_string(h) << ",\n";
        page_hash_total += hashes.size();
        ++page_count;
    }

    std::ostringstream cpp;
    cpp << "// Generated by context/tools/asset_pack from the web interface's build output. Do not edit.\n"
        << "#include \"context/asset_table.hpp\"\n\n"
        << "extern \"C\" const unsigned char vistrel_assets_blob[];\n\n"
        << "namespace vistrel::context {\nnamespace {\n"
        << "constexpr std::array<AssetEntry, " << files.size() << "> entry_table = {{\n"
        << entries.str() << "}};\n"
        << "constexpr std::array<std::string_view, " << script_hashes.size() << "> script_hash_table = {{\n";
    for (const auto& h : script_hashes) cpp << "    " << cpp_string(h) << ",\n";
    cpp << "}};\n"
        << "constexpr std::array<std::string_view, " << page_hash_total << "> page_hash_table = {{\n"
        << page_list.str() << "}};\n"
        << "constexpr std::array<PageHashRun, " << page_count << "> page_run_table = {{\n"
        << page_runs.str() << "}};\n"
        << "}  // namespace\n\n"
        << "std::span<const AssetEntry> asset_entries() { return entry_table; }\n"
        << "std::span<const std::uint8_t> asset_blob() { return {vistrel_assets_blob, " << blob.size()
        << "u}; }\n"
        << "std::span<const std::string_view> script_hashes() { return script_hash_table; }\n"
        << "std::span<const std::string_view> page_hash_list() { return page_hash_table; }\n"
        << "std::span<const PageHashRun> page_hash_runs() { return page_run_table; }\n"
        << "}  // namespace vistrel::context\n";

    const fs::path bin = out_dir / "assets.bin";
    std::string asm_text =
        "/* Generated by context/tools/asset_pack. Do not edit. */\n"
        "    .section .rodata\n"
        "    .global vistrel_assets_blob\n"
        "    .type vistrel_assets_blob, @object\n"
        "    .balign 16\n"
        "vistrel_assets_blob:\n"
        "    .incbin \"" +
        fs::absolute(bin).string() +
        "\"\n"
        "    .byte 0\n"
        "    .section .note.GNU-stack,\"\",@progbits\n"
        "/* blob size " +
        std::to_string(blob.size()) + ", checksum " + std::to_string(fnv1a(blob)) + " */\n";

    if (!write_if_changed(bin, blob) || !write_if_changed(out_dir / "assets_table.cpp", cpp.str()) ||
        !write_if_changed(out_dir / "assets_blob.S", asm_text)) {
        std::fprintf(stderr, "asset_pack: cannot write into %s\n", out_dir.c_str());
        return 1;
    }
    return 0;
}
