/*
 * Works in stages: an index of b's lines, the longest common run searched range by range, the
 * merged blocks, the steps between the blocks, and groups of steps copied out as signed lines.
 * unified_diff starts the chain; grouped_opcodes pulls on get_opcodes, which pulls on
 * matching_blocks. One Scratch serves all searches of a comparison, so a search has to leave its
 * rows zeroed for the next. Lines are views, so the caller's text must stay alive until the hunks
 * are built.
 */
#include "ui/transcript/difflib.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace qarv::ui::transcript::difflib {

B2J build_b2j(const Lines& b) {
    B2J b2j;
    // Positions go in rising order. longest_match relies on that when it skips those below blo and
    // stops at the first one past the range.
    for (std::size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
    if (b.size() >= 200) {
        // For 250 lines the limit is 3, so a line that occurs 4 times is dropped from the index.
        const std::size_t limit = b.size() / 100 + 1;
        std::erase_if(b2j, [limit](const auto& item) { return item.second.size() > limit; });
    }
    return b2j;
}

namespace {

// What matching reuses between the searches of one comparison: the b2j list of
// every line of a (looked up once, null when the line is not in b), and the
// match lengths of the previous and the current row by index j + 1 of b (index
// 0 stays 0, so the length "ending at j - 1" of j = 0 reads 0). Rows are
// cleared through the indices they set, so both are all zero between searches.
struct Scratch {
    std::vector<const std::vector<std::size_t>*> hits;
    std::vector<std::size_t> prev, cur;
    std::vector<std::size_t> prev_set, cur_set;

    // hits points into the lists of b2j, so b2j must outlive the Scratch and stay unchanged.
    Scratch(const Lines& a, const Lines& b, const B2J& b2j) : prev(b.size() + 1, 0), cur(b.size() + 1, 0) {
        hits.reserve(a.size());
        for (const auto& line : a) {
            auto found = b2j.find(line);
            hits.push_back(found == b2j.end() ? nullptr : &found->second);
        }
    }
};

Match longest_match(const Lines& a, const Lines& b, Scratch& s, std::size_t alo, std::size_t ahi, std::size_t blo,
                    std::size_t bhi) {
    Match best{alo, blo, 0};
    for (std::size_t i = alo; i < ahi; ++i) {
        if (const auto* js = s.hits[i]) {
            for (std::size_t j : *js) {
                // Skipping these also keeps prev[blo] at 0, so no run reaches back out of the
                // range.
                if (j < blo) continue;
                if (j >= bhi) break;
                const std::size_t k = s.prev[j] + 1;
                s.cur[j + 1] = k;
                s.cur_set.push_back(j + 1);
                if (k > best.size) best = Match{i + 1 - k, j + 1 - k, k};
            }
        }
        // Only the indices that were set are cleared, so the cost follows the number of hits and
        // not the length of b.
        for (std::size_t at : s.prev_set) s.prev[at] = 0;
        s.prev_set.clear();
        std::swap(s.prev, s.cur);
        std::swap(s.prev_set, s.cur_set);
    }
    // After the final swap the last row sits in prev; left uncleared, it would lengthen runs in
    // the next search.
    for (std::size_t at : s.prev_set) s.prev[at] = 0;
    s.prev_set.clear();
    // Grows the match over equal lines that the index left out. When nothing was found, best is
    // still empty at (alo, blo), so the second loop can yet match such lines at the start of the
    // range.
    while (best.i > alo && best.j > blo && a[best.i - 1] == b[best.j - 1]) {
        --best.i;
        --best.j;
        ++best.size;
    }
    while (best.i + best.size < ahi && best.j + best.size < bhi && a[best.i + best.size] == b[best.j + best.size]) {
        ++best.size;
    }
    return best;
}

}  // namespace

// Builds a Scratch for this one search; b2j must have been built from the same b.
Match find_longest_match(const Lines& a, const Lines& b, const B2J& b2j, std::size_t alo, std::size_t ahi,
                         std::size_t blo, std::size_t bhi) {
    Scratch scratch(a, b, b2j);
    return longest_match(a, b, scratch, alo, ahi, blo, bhi);
}

// Needs its input sorted by position, since each match is compared only with the last one kept.
// {0,0,2} and {2,2,1} become {0,0,3}, while {0,0,2} and {2,3,1} stay apart because b has a line
// between them.
std::vector<Match> merge_adjacent(std::vector<Match> sorted) {
    std::vector<Match> out;
    for (const Match& m : sorted) {
        if (!out.empty() && out.back().i + out.back().size == m.i && out.back().j + out.back().size == m.j) {
            out.back().size += m.size;
        } else {
            out.push_back(m);
        }
    }
    return out;
}

std::vector<Match> matching_blocks(const Lines& a, const Lines& b) {
    const B2J b2j = build_b2j(b);
    Scratch scratch(a, b, b2j);
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    // An explicit stack keeps deep splits off the call stack. Matches therefore turn up out of
    // order and are sorted afterwards.
    std::vector<Range> stack{{0, a.size(), 0, b.size()}};
    std::vector<Match> found;
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        const Match m = longest_match(a, b, scratch, r.alo, r.ahi, r.blo, r.bhi);
        if (m.size == 0) continue;
        found.push_back(m);
        // A side is searched only if it has lines left in both lists, as an empty range cannot
        // match.
        if (r.alo < m.i && r.blo < m.j) stack.push_back({r.alo, m.i, r.blo, m.j});
        if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) stack.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
    }
    std::sort(found.begin(), found.end(),
              [](const Match& x, const Match& y) { return std::tie(x.i, x.j, x.size) < std::tie(y.i, y.j, y.size); });
    auto blocks = merge_adjacent(std::move(found));
    // The empty block at both ends makes get_opcodes emit a change that follows the last real
    // match.
    blocks.push_back(Match{a.size(), b.size(), 0});
    return blocks;
}

// i and j mark where the previous block ended, so the gap up to the next block is the change. For
// a = p q and b = p r this gives Equal 0..1, then Replace 1..2.
std::vector<Opcode> get_opcodes(const Lines& a, const Lines& b) {
    std::vector<Opcode> out;
    std::size_t i = 0;
    std::size_t j = 0;
    for (const Match& m : matching_blocks(a, b)) {
        if (i < m.i && j < m.j) {
            out.push_back({i, m.i, j, m.j, Tag::Replace});
        } else if (i < m.i) {
            out.push_back({i, m.i, j, m.j, Tag::Delete});
        } else if (j < m.j) {
            out.push_back({i, m.i, j, m.j, Tag::Insert});
        }
        if (m.size != 0) out.push_back({m.i, m.i + m.size, m.j, m.j + m.size, Tag::Equal});
        i = m.i + m.size;
        j = m.j + m.size;
    }
    return out;
}

std::vector<std::vector<Opcode>> grouped_opcodes(const Lines& a, const Lines& b, std::size_t n) {
    auto codes = get_opcodes(a, b);
    // Happens only when both lists are empty. The made-up step is filtered out at the end, before
    // hunk could read a line that does not exist.
    if (codes.empty()) codes.push_back({0, 1, 0, 1, Tag::Equal});
    // Trims a run to its last n lines; the comparison with n keeps the unsigned subtraction from
    // wrapping.
    auto keep_last = [n](Opcode& c) {
        c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
        c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
    };
    if (codes.front().tag == Tag::Equal) keep_last(codes.front());
    if (codes.back().tag == Tag::Equal) {
        Opcode& c = codes.back();
        c.i2 = std::min(c.i2, c.i1 + n);
        c.j2 = std::min(c.j2, c.j1 + n);
    }
    std::vector<std::vector<Opcode>> groups;
    std::vector<Opcode> group;
    for (Opcode c : codes) {
        // With n = 2, a run of 10 unchanged lines ends one group with its first 2 and opens the
        // next with its last 2; a run of 4 stays whole.
        if (c.tag == Tag::Equal && c.i2 - c.i1 > 2 * n) {
            group.push_back({c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n), Tag::Equal});
            groups.push_back(std::move(group));
            group.clear();
            keep_last(c);
        }
        group.push_back(c);
    }
    // Equal inputs leave a lone Equal group, which is no change and gives no hunk.
    if (!group.empty() && !(group.size() == 1 && group.front().tag == Tag::Equal)) groups.push_back(std::move(group));
    return groups;
}

std::size_t range_start(std::size_t start, std::size_t end) { return start == end ? start : start + 1; }

Hunk hunk(const std::vector<Opcode>& group, const Lines& a, const Lines& b) {
    Hunk h;
    if (group.empty()) return h;
    h.old_start = range_start(group.front().i1, group.back().i2);
    h.new_start = range_start(group.front().j1, group.back().j2);
    // Copies the text, so a hunk does not depend on the borrowed lines.
    auto add = [&h](char sign, const Lines& from, std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) h.lines.push_back(HunkLine{sign, std::string(from[k])});
    };
    for (const Opcode& c : group) {
        switch (c.tag) {
            case Tag::Equal: add(' ', a, c.i1, c.i2); break;
            case Tag::Delete: add('-', a, c.i1, c.i2); break;
            case Tag::Insert: add('+', b, c.j1, c.j2); break;
            case Tag::Replace:
                add('-', a, c.i1, c.i2);
                add('+', b, c.j1, c.j2);
                break;
        }
    }
    return h;
}

std::vector<Hunk> unified_diff(const Lines& a, const Lines& b, std::size_t n) {
    std::vector<Hunk> out;
    for (const auto& group : grouped_opcodes(a, b, n)) out.push_back(hunk(group, a, b));
    return out;
}

}  // namespace qarv::ui::transcript::difflib
