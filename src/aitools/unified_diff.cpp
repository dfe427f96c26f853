/*
 * Builds a unified diff of two texts with three lines of context, returning an empty string when
 * they are equal. Both texts are split into lines that keep their terminators, the shared leading
 * and trailing lines are set aside, and the rest are interned to integer ids so the comparison
 * works on ints. Myers marks each old line deleted and each new line inserted by repeatedly
 * splitting the ranges at a middle point of a shortest edit path. The marks are gathered into
 * change blocks, and blocks close together are written as one hunk.
 */
#include "aitools/unified_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace vistrel::aitools {

namespace {

// Blocks separated by at most 2 * context unchanged lines share a hunk.
constexpr std::size_t context = 3;
// Past this many edits in one part of the comparison (or this much work), that part is shown as
// removed and added whole: a preview of a rewritten file stays quick, and it is still correct.
constexpr int max_cost = 2000;
constexpr std::uint64_t max_work = 40'000'000;

class Myers {
  public:
    // Holds references to a and b, which must outlive the object. Arrays of 2 * max_cost + 8 with
    // an offset of max_cost + 2 keep the diagonals -max_cost - 1 to max_cost + 1 in bounds.
    Myers(const std::vector<int>& a, const std::vector<int>& b)
        : m_a(a), m_b(b), m_deleted(a.size(), false), m_inserted(b.size(), false) {
        std::size_t size = 2 * static_cast<std::size_t>(max_cost) + 8;
        m_forward.resize(size);
        m_backward.resize(size);
    }

    void run() { compare(0, static_cast<int>(m_a.size()), 0, static_cast<int>(m_b.size())); }

    const std::vector<bool>& deleted() const { return m_deleted; }
    const std::vector<bool>& inserted() const { return m_inserted; }

  private:
    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    std::vector<bool> m_deleted, m_inserted;
    std::vector<int> m_forward, m_backward;

    struct Split {
        int x, y;
    };

    void compare(int alo, int ahi, int blo, int bhi) {
        // An explicit stack: the halves of a long comparison nest deeply.
        struct Range {
            int alo, ahi, blo, bhi;
        };
        std::vector<Range> stack{{alo, ahi, blo, bhi}};
        while (!stack.empty()) {
            Range r = stack.back();
            stack.pop_back();
            while (r.alo < r.ahi && r.blo < r.bhi && m_a[r.alo] == m_b[r.blo]) ++r.alo, ++r.blo;
            while (r.alo < r.ahi && r.blo < r.bhi && m_a[r.ahi - 1] == m_b[r.bhi - 1]) --r.ahi, --r.bhi;
            if (r.alo == r.ahi || r.blo == r.bhi) {
                mark(r.alo, r.ahi, r.blo, r.bhi);
                continue;
            }
            auto split = middle(r.alo, r.ahi, r.blo, r.bhi);
            // The budget ran out, so the whole range is marked removed and added.
            if (!split) {
                mark(r.alo, r.ahi, r.blo, r.bhi);
                continue;
            }
            // Each half is compared on its own; the push order only makes the left half run first.
            stack.push_back({split->x, r.ahi, split->y, r.bhi});
            stack.push_back({r.alo, split->x, r.blo, split->y});
        }
    }

    void mark(int alo, int ahi, int blo, int bhi) {
        for (int i = alo; i < ahi; ++i) m_deleted[static_cast<std::size_t>(i)] = true;
        for (int j = blo; j < bhi; ++j) m_inserted[static_cast<std::size_t>(j)] = true;
    }

    // The point where a shortest edit path crosses the middle, found from both ends at once.
    std::optional<Split> middle(int alo, int ahi, int blo, int bhi) {
        const int n = ahi - alo, m = bhi - blo, delta = n - m;
        // With an odd difference in lengths the paths can first overlap during a forward round,
        // with an even one during a backward round, so each sweep tests only its own case.
        const bool odd = (delta & 1) != 0;
        const int limit = std::min(max_cost, (n + m + 1) / 2);  // mutate: skip (the paths meet by then)
        const int off = max_cost + 2;
        int* vf = m_forward.data() + off;
        int* vb = m_backward.data() + off;  // how far from the end, on reversed diagonals
        // Seeds diagonal 1 so that at d = 0 the step on diagonal 0 starts from x = 0.
        vf[1] = 0;
        vb[1] = 0;
        std::uint64_t work = 0;
        for (int d = 0; d <= limit; ++d) {
            for (int k = -d; k <= d; k += 2) {
                // Either step down from diagonal k + 1 (an insertion) or right from k - 1 (a
                // deletion), whichever reaches further in the old text.
                int x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
                int y = x - k;
                while (x < n && y < m && m_a[alo + x] == m_b[blo + y]) ++x, ++y, ++work;
                vf[k] = x;
                int kr = delta - k;
                // The forward reach plus the backward reach on the matching diagonal covering all
                // n old lines means the paths overlap; the forward snake's end becomes the split.
                if (odd && kr >= -(d - 1) && kr <= d - 1 && vf[k] + vb[kr] >= n)
                    return Split{alo + x, blo + y};
            }
            for (int k = -d; k <= d; k += 2) {
                int x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
                int y = x - k;
                while (x < n && y < m && m_a[ahi - 1 - x] == m_b[bhi - 1 - y]) ++x, ++y, ++work;
                vb[k] = x;
                int kf = delta - k;
                // Here the split is the backward snake's end, turned back into positions from the
                // start.
                if (!odd && kf >= -d && kf <= d && vb[k] + vf[kf] >= n) return Split{ahi - x, bhi - y};
            }
            // The round's own steps. How they are counted only moves where a comparison too long
            // to finish gives up, and the diff is correct on either side of that.
            work += 2 * static_cast<std::uint64_t>(d) + 2;  // mutate: skip (said above)
            if (work > max_work) return std::nullopt;
        }
        // The limit was reached without the paths meeting, which happens when it was capped at
        // max_cost.
        return std::nullopt;
    }
};

// Positions in the full line lists (shared prefix included) and the counts removed and added;
// either count may be zero.
struct Block {
    std::size_t a, a_count, b, b_count;
};

// Header format: range(4, 0) is "4,0", naming the line before; range(4, 1) is "5"; range(4, 3) is
// "5,3".
std::string range(std::size_t start, std::size_t count) {
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

void write_line(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line);
    char last = line.empty() ? '\0' : line.back();
    // Only a last line without a terminator gets the marker; a line ending in a lone "\r" counts
    // as terminated.
    if (last != '\n' && last != '\r') out += "\n\\ No newline at end of file\n";
}

}  // namespace

// "a\r\nb\rc" splits into "a\r\n", "b\r" and "c"; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        } else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label) {
    auto a = split_lines(old_text);
    auto b = split_lines(new_text);

    // The lines both ends share are settled without hashing them.
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left, so prefix and suffix never overlap.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;

    std::unordered_map<std::string_view, int> ids;
    auto intern = [&](const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size() - prefix - suffix);
        for (std::size_t i = prefix; i < lines.size() - suffix; ++i)
            out.push_back(ids.emplace(lines[i], static_cast<int>(ids.size())).first->second);
        return out;
    };
    std::vector<int> ai = intern(a);
    std::vector<int> bi = intern(b);
    Myers myers(ai, bi);
    myers.run();

    std::vector<Block> blocks;
    {
        std::size_t i = 0, j = 0;
        const auto& del = myers.deleted();
        const auto& ins = myers.inserted();
        while (i < ai.size() || j < bi.size()) {
            // Unmarked lines are equal in both texts and move together; otherwise a block takes
            // the following deletions, then the following insertions.
            if (i < ai.size() && j < bi.size() && !del[i] && !ins[j]) {
                ++i, ++j;
                continue;
            }
            Block block{prefix + i, 0, prefix + j, 0};
            while (i < ai.size() && del[i]) ++i, ++block.a_count;
            while (j < bi.size() && ins[j]) ++j, ++block.b_count;
            blocks.push_back(block);
        }
    }
    if (blocks.empty()) return {};

    std::string out = "--- " + std::string(label) + "\n+++ " + std::string(label) + "\n";
    std::size_t first = 0;
    while (first < blocks.size()) {
        std::size_t last = first;
        while (last + 1 < blocks.size() &&
               blocks[last + 1].a - (blocks[last].a + blocks[last].a_count) <= 2 * context)
            ++last;
        const Block& f = blocks[first];
        const Block& l = blocks[last];
        std::size_t lead = std::min(context, f.a);
        // The lines before the first block are unchanged in both texts, so the same lead applies
        // to both sides, and likewise the trail after the last block.
        std::size_t a_lo = f.a - lead, b_lo = f.b - lead;
        std::size_t trail = std::min(context, a.size() - (l.a + l.a_count));
        std::size_t a_hi = l.a + l.a_count + trail, b_hi = l.b + l.b_count + trail;
        out += "@@ -" + range(a_lo, a_hi - a_lo) + " +" + range(b_lo, b_hi - b_lo) + " @@\n";
        std::size_t cursor = a_lo;
        for (std::size_t k = first; k <= last; ++k) {
            const Block& block = blocks[k];
            // Context lines are taken from the old text, since unchanged lines are identical in
            // both.
            for (; cursor < block.a; ++cursor) write_line(out, ' ', a[cursor]);
            for (std::size_t i = 0; i < block.a_count; ++i) write_line(out, '-', a[block.a + i]);
            for (std::size_t j = 0; j < block.b_count; ++j) write_line(out, '+', b[block.b + j]);
            cursor = block.a + block.a_count;
        }
        for (; cursor < a_hi; ++cursor) write_line(out, ' ', a[cursor]);
        first = last + 1;
    }
    return out;
}

}  // namespace vistrel::aitools
