// Line differ: the changed regions between two lists of lines as hunks with a
// few lines of unchanged context.
//
//   auto hunks = difflib::unified_diff(old_lines, new_lines, 2);
//   for (const Hunk& h : hunks) ... h.lines[i].sign ('-', '+' or ' '), h.old_start
//
// The matching is the longest-matching-block recursion with the popular-line rule:
// in a new list of 200 lines or more, a line that occurs more than len / 100 + 1
// times never starts a match (it can still extend one). Among matches of equal
// length the one found first wins (lowest old index, then lowest new index). The
// hunks group changes separated by at most 2n unchanged lines. Lines are compared
// byte for byte and borrowed while matching; only the hunks own copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qarv::ui::transcript::difflib {

enum class Tag { Equal, Replace, Delete, Insert };

// One step of turning a into b: a[i1..i2] and b[j1..j2], half-open.
struct Opcode {
    std::size_t i1 = 0;
    std::size_t i2 = 0;
    std::size_t j1 = 0;
    std::size_t j2 = 0;
    Tag tag = Tag::Equal;
    bool operator==(const Opcode&) const = default;
};

// a[i..i+size] equals b[j..j+size].
struct Match {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t size = 0;
    bool operator==(const Match&) const = default;
};

struct HunkLine {
    char sign = ' ';  // ' ' context, '-' removed from a, '+' added from b
    std::string text;
    bool operator==(const HunkLine&) const = default;
};

struct Hunk {
    std::vector<HunkLine> lines;
    // 1-based number of the first old / new line; for an empty range the 0-based
    // position at which it is empty.
    std::size_t old_start = 0;
    std::size_t new_start = 0;
    bool operator==(const Hunk&) const = default;
};

using Lines = std::vector<std::string_view>;
using B2J = std::unordered_map<std::string_view, std::vector<std::size_t>>;

B2J build_b2j(const Lines& b);
Match find_longest_match(const Lines& a, const Lines& b, const B2J& b2j, std::size_t alo, std::size_t ahi,
                         std::size_t blo, std::size_t bhi);
std::vector<Match> merge_adjacent(std::vector<Match> sorted);
std::vector<Match> matching_blocks(const Lines& a, const Lines& b);
std::vector<Opcode> get_opcodes(const Lines& a, const Lines& b);
std::vector<std::vector<Opcode>> grouped_opcodes(const Lines& a, const Lines& b, std::size_t n);
std::size_t range_start(std::size_t start, std::size_t end);
Hunk hunk(const std::vector<Opcode>& group, const Lines& a, const Lines& b);
std::vector<Hunk> unified_diff(const Lines& a, const Lines& b, std::size_t n);

}  // namespace qarv::ui::transcript::difflib
