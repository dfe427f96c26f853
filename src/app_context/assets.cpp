/*
 * Serves the embedded web assets. A request URI becomes a path, the path a key, and the key is
 * looked up in an AssetSource whose embedded table stores each asset as a brotli stream decoded on
 * every lookup. Missing keys fall back step by step to the root index.html, so the web interface's
 * own routes reach its page. The content type is sniffed, with the extension as fallback, and
 * pages get fresh nonces and a policy header built from the shared configured policy.
 */
#include "app_context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <random>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "context/asset_table.hpp"
#include "context/values.hpp"

namespace vistrel::context {
namespace {

constexpr std::string_view log_target = "merovant_vistrel_lib::assets";
constexpr std::size_t chunk_size = 4096;

class EmbeddedAssets final : public AssetSource {
  public:
    // lower_bound needs asset_entries() sorted by key; the exact-match check then rejects the next
    // larger key. A damaged stream yields nothing, not partial bytes.
    std::optional<Bytes> get(std::string_view key) const override {
        auto entries = asset_entries();
        auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
        if (it == entries.end() || it->key != key) return std::nullopt;
        return decode_brotli(asset_blob().subspan(it->offset, it->size));
    }

    // Shared script hashes first, then those of every run with this key, in table order.
    std::vector<std::string> page_hashes(std::string_view key) const override {
        std::vector<std::string> out(script_hashes().begin(), script_hashes().end());
        for (const PageHashRun& run : page_hash_runs()) {
            if (run.key != key) continue;
            auto list = page_hash_list().subspan(run.first, run.count);
            out.insert(out.end(), list.begin(), list.end());
        }
        return out;
    }
};

// Only the content's A-Z bytes are lowered; the prefix is compared as given, so it must be lower
// case, as every tag in html_tags is.
bool starts_with_ci(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    if (bytes.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = static_cast<char>(bytes[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    if (bytes.size() < at + prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.subspan(at).begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// One engine per thread, seeded once, so concurrent requests share no engine state.
std::uint64_t random_u64() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine();
}

// Replaces every occurrence of `placeholder` with a fresh nonce and returns the nonces in order.
std::vector<std::string> fill_nonces(Bytes& page, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
    if (text.find(placeholder) == std::string_view::npos) return nonces;
    std::string out;
    std::size_t pos = 0;
    // Each hit gets its own draw, written as a decimal number, so two placeholders in one page get
    // separate nonces.
    for (;;) {
        std::size_t hit = text.find(placeholder, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        nonces.push_back(std::to_string(random_u64()));
        out += nonces.back();
        pos = hit + placeholder.size();
    }
    out.append(text.substr(pos));
    // text views page's bytes, so page is rebuilt only after the last read of text.
    page.assign(out.begin(), out.end());
    return nonces;
}

// Splits on spaces and drops empty pieces: "'self'  data:" gives two sources and an empty text
// none. Looping up to pos == size keeps the last piece.
std::vector<std::string> split_sources(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t sp = s.find(' ', pos);
        if (sp == std::string_view::npos) sp = s.size();
        if (sp > pos) out.emplace_back(s.substr(pos, sp - pos));
        pos = sp + 1;
    }
    return out;
}

void add_sources(std::vector<std::pair<std::string, std::vector<std::string>>>& directives,
                 std::string_view name, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
    // With nothing to add, the directive stays as configured and a missing one is not created.
    if (nonces.empty() && hashes.empty()) return;
    auto it =
        std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == name; });
    if (it == directives.end()) {
        directives.emplace_back(std::string(name), std::vector<std::string>{});
        it = directives.end() - 1;
    }
    auto& sources = it->second;
    // 'self' is added once when absent, so a directive created here still allows the own origin:
    // nonce "42" on an absent style-src gives style-src 'self' 'nonce-42'.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) sources.push_back(h);
}

}  // namespace

const AssetSource& embedded_assets() {
    static const EmbeddedAssets source;
    return source;
}

// Feeds at most 4096 bytes per pass and drains output 4096 bytes at a time while the decoder asks
// for more room; pos advances only by what was consumed. Stops on success, on error, or when input
// is wanted and none is left.
std::optional<Bytes> decode_brotli(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    Bytes out;
    out.reserve(stream.size());
    std::uint8_t buffer[chunk_size];
    std::size_t pos = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    for (;;) {
        std::size_t chunk = std::min(chunk_size, stream.size() - pos);
        const std::uint8_t* next_in = stream.data() + pos;
        std::size_t avail_in = chunk;
        // The input ran out before the stream ended; the final check turns this into nothing.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && chunk == 0) break;  // ended early
        do {
            std::uint8_t* next_out = buffer;
            std::size_t avail_out = chunk_size;
            result =
                BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.insert(out.end(), buffer, buffer + (chunk_size - avail_out));
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        pos += chunk - avail_in;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    BrotliDecoderDestroyInstance(state);
    // Data after the end of the stream is damage too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || pos != stream.size()) return std::nullopt;
    return out;
}

std::string request_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path;
    // A URI outside the asset origin, or the origin alone, leaves path empty and so serves
    // index.html.
    if (uri.starts_with(values::asset_origin) && uri.size() > values::asset_origin.size())
        path = uri.substr(values::asset_origin.size());
    // One trailing "/" is cut before decoding, so "docs/" and "docs" name the same asset, while a
    // trailing "%2F" decodes to a "/" that stays.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = text::utf8_lossy(url::percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::string asset_key(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return "/" + std::string(path);
}

// Tries the byte signatures in table order, then markup tags after leading blanks, then an XML
// declaration; the first hit wins.
std::string_view sniff_content_type(std::span<const std::uint8_t> b) {
    struct Signature {
        std::string_view bytes;
        std::size_t at;
        std::string_view type;
    };
    using namespace std::string_view_literals;
    static constexpr Signature signatures[] = {
        {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
        {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
        {"GIF87a"sv, 0, "image/gif"},
        {"GIF89a"sv, 0, "image/gif"},
        {"WEBP"sv, 8, "image/webp"},
        {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
        {"wOFF"sv, 0, "application/font-woff"},
        {"wOF2"sv, 0, "application/font-woff"},
        {"\x00\x01\x00\x00\x00"sv, 0, "application/font-sfnt"},
        {"OTTO"sv, 0, "application/font-sfnt"},
        {"ID3"sv, 0, "audio/mpeg"},
        {"OggS"sv, 0, "audio/ogg"},
        {"fLaC"sv, 0, "audio/x-flac"},
        {"WAVE"sv, 8, "audio/x-wav"},
        {"AVI "sv, 8, "video/x-msvideo"},
        {"ftyp"sv, 4, "video/mp4"},
        {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
        {"PK\x03\x04"sv, 0, "application/zip"},
        {"\x1F\x8B"sv, 0, "application/gzip"},
        {"%PDF-"sv, 0, "application/pdf"},
        {"#!"sv, 0, "text/x-shellscript"},
    };
    for (const auto& s : signatures) {
        // Offset-8 signatures count only inside a RIFF container; ftyp at offset 4 is tried on any
        // content.
        if (s.at > 0 && !starts_with(b, "RIFF") && s.bytes != "ftyp") continue;
        if (starts_with(b, s.bytes, s.at)) return s.type;
    }
    // Markup, after leading blanks: a known opening tag followed by a blank or ">".
    std::size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
    auto rest = b.subspan(i);
    static constexpr std::string_view html_tags[] = {
        "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
        "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
    for (auto tag : html_tags) {
        if (!starts_with_ci(rest, tag)) continue;
        if (tag == "<!--") return "text/html";
        // A tag needs a following space, '>', tab, newline or return: "<a>" matches but "<abbr>"
        // and "<br/>" do not, nor does a tag that ends the content; "<!--" needs nothing after it.
        if (rest.size() > tag.size()) {
            std::uint8_t next = rest[tag.size()];
            if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r')
                return "text/html";
        }
    }
    if (starts_with(rest, "<?xml")) return "application/xml";
    return "text/plain";
}

std::string_view extension_content_type(std::string_view path) {
    // The extension follows the last '.' and is compared case-sensitively: "main.JS", "v1.2/page"
    // and a path without a dot all give text/html.
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string_view ext = path.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> mime_types[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& [e, type] : mime_types)
        if (e == ext) return type;
    return "text/html";
}

// Directives come out in the configured order, which configured_policy() draws once per process; a
// directive nothing is added to keeps its sources, re-joined with single spaces.
std::string policy_header(const Directives& policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& script_hashes,
                          const std::vector<std::string>& style_nonces,
                          const std::vector<std::string>& style_hashes) {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    for (const auto& [name, sources] : policy) directives.emplace_back(name, split_sources(sources));
    add_sources(directives, "script-src", script_nonces, script_hashes);
    add_sources(directives, "style-src", style_nonces, style_hashes);
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += " " + s;
    }
    return out;
}

// For the path "settings" the keys tried are "/settings", "/settings.html",
// "/settings/index.html", then "/index.html". With none found the reply is a 500 carrying the
// message and an Access-Control-Allow-Origin header, without Content-Type.
AssetResponse serve_asset_from(const AssetSource& source, const Directives& policy, std::string_view uri) {
    const std::string path = request_path(uri);
    std::string key = asset_key(path);
    std::optional<Bytes> body = source.get(key);
    if (!body) {
        log_debug(log_target, "Asset `" + path + "` not found; fallback to " + path + ".html");
        key = "/" + path + ".html";
        body = source.get(key);
    }
    if (!body) {
        log_debug(log_target, "Asset `" + path + "` not found; fallback to " + path + "/index.html");
        key = "/" + path + "/index.html";
        body = source.get(key);
    }
    if (!body) {
        log_debug(log_target, "Asset `" + path + "` not found; fallback to index.html");
        key = "/index.html";
        body = source.get(key);
    }
    AssetResponse response;
    if (!body) {
        const std::string text = "asset not found: " + path;
        log_error(log_target, text);
        response.status = 500;
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(values::asset_origin));
        response.body.assign(text.begin(), text.end());
        return response;
    }
    std::string_view type = "text/plain";
    // Sniffing an SVG would give application/xml or text/plain; skipping it lets the extension
    // give image/svg+xml.
    if (!path.ends_with(".svg")) type = sniff_content_type(*body);
    // A recognised sniffed type beats the extension: a .js file starting with "#!" is served as
    // text/x-shellscript.
    if (type == "text/plain") type = extension_content_type(path);
    response.headers.emplace_back("Content-Type", std::string(type));
    // Tests the key that was found, so a route served by the root index.html fallback also gets
    // nonces and a policy header, with page hashes looked up under that key.
    if (key.ends_with(".html")) {
        auto script_nonces = fill_nonces(*body, script_nonce_placeholder);
        auto style_nonces = fill_nonces(*body, style_nonce_placeholder);
        response.headers.emplace_back(
            "Content-Security-Policy",
            policy_header(policy, script_nonces, source.page_hashes(key), style_nonces, {}));
    }
    response.body = std::move(*body);
    return response;
}

AssetResponse serve_asset(std::string_view uri) {
    return serve_asset_from(embedded_assets(), configured_policy(), uri);
}

}  // namespace vistrel::context
