// The preview's unified diff: applying its hunks to the old text gives the new text. The
// input holds both texts, split at the first zero byte.
#include "aitools/unified_diff.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"

using namespace vistrel::aitools;

namespace {

constexpr std::string_view no_newline = "\\ No newline at end of file\n";

// Applies the diff's hunks to `old_text`; nothing when the diff does not fit it.
std::optional<std::string> apply(std::string_view old_text, std::string_view diff) {
    const std::vector<std::string_view> old_lines = split_lines(old_text);
    std::vector<std::string_view> lines = split_lines(diff);
    if (lines.size() < 2 || lines[0] != "--- f\n" || lines[1] != "+++ f\n") return std::nullopt;
    std::string out;
    std::size_t next_old = 0;  // index of the next old line not yet copied
    std::size_t i = 2;
    while (i < lines.size()) {
        unsigned long a = 0, b = 1, c = 0, d = 1;
        const std::string header(lines[i]);
        if (std::sscanf(header.c_str(), "@@ -%lu,%lu +%lu,%lu @@", &a, &b, &c, &d) != 4 &&
            std::sscanf(header.c_str(), "@@ -%lu +%lu,%lu @@", &a, &c, &d) != 3 &&
            std::sscanf(header.c_str(), "@@ -%lu,%lu +%lu @@", &a, &b, &c) != 3 &&
            std::sscanf(header.c_str(), "@@ -%lu +%lu @@", &a, &c) != 2)
            return std::nullopt;
        // A hunk's old range starts at line a (after line a when it is empty).
        const std::size_t start = b == 0 ? a : a - 1;
        if (start < next_old || start > old_lines.size()) return std::nullopt;
        for (; next_old < start; ++next_old) out += old_lines[next_old];
        ++i;
        while (i < lines.size() && !lines[i].starts_with("@@")) {
            std::string_view line = lines[i];
            std::string content(line.substr(1));
            if (i + 1 < lines.size() && lines[i + 1] == no_newline) {
                content.pop_back();  // the line feed the diff added after a last line without one
                ++i;
            }
            if (line[0] == ' ' || line[0] == '-') {
                if (next_old >= old_lines.size() || old_lines[next_old] != content) return std::nullopt;
                ++next_old;
            }
            if (line[0] == ' ' || line[0] == '+') out += content;
            if (line[0] != ' ' && line[0] != '-' && line[0] != '+') return std::nullopt;
            ++i;
        }
    }
    for (; next_old < old_lines.size(); ++next_old) out += old_lines[next_old];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz_text(data, size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string_view old_text = input.substr(0, split);
    const std::string_view new_text = input.substr(split + 1);
    const std::string diff = unified_diff(old_text, new_text, "f");
    if (old_text == new_text) {
        FUZZ_CHECK(diff.empty(), "equal texts give no diff");
        return 0;
    }
    const auto applied = apply(old_text, diff);
    FUZZ_CHECK(applied.has_value(), "the hunks fit the old text");
    FUZZ_CHECK(*applied == new_text, "applying the hunks gives the new text");
    return 0;
}
