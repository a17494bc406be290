#include "utils/fuzzy.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/utf8.hpp"

namespace qarv::utils::fuzzy {
namespace {

bool is_separator(char32_t c) { return c == U'-' || c == U'.' || c == U'/' || c == U'_'; }

}  // namespace

// Eight bytes at a time.
bool lower_ascii(std::string_view in, std::string& out) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    out.resize(in.size());
    const char* from = in.data();
    char* to = out.data();
    const std::size_t n = in.size();
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, from + i, 8);
        high |= x;
        // Per byte, bit 7 of `ge_a` is set from 'A' up and bit 7 of `gt_z` above
        // 'Z'; no sum carries into the next byte. An upper-case letter gets 0x20.
        const std::uint64_t low = x & kLow7;
        const std::uint64_t ge_a = low + 0x3f3f3f3f3f3f3f3fULL;
        const std::uint64_t gt_z = low + 0x2525252525252525ULL;
        x |= (ge_a & ~gt_z & kHigh) >> 2;
        std::memcpy(to + i, &x, 8);
    }
    for (; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(from[i]);
        high |= ch;
        to[i] = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    }
    return (high & kHigh) == 0;
}

bool is_upper(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z';
    return utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) != 0;
}

void decode(std::string_view text, std::u32string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode(text, i);
        out.push_back(d.cp);
        i += d.len;
    }
}

void lower_into(std::u32string_view chars, std::u32string& out) {
    for (char32_t c : chars) {
        if (c < 0x80) {
            out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        } else if (c == 0x0130) {
            // The only unconditional one-to-many lower-case mapping in Unicode's
            // SpecialCasing.txt: LATIN CAPITAL LETTER I WITH DOT ABOVE becomes
            // "i" followed by COMBINING DOT ABOVE.
            out.push_back(U'i');
            out.push_back(0x0307);
        } else {
            out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
}

void to_lower(std::string_view text, std::string& out) {
    if (lower_ascii(text, out)) return;
    out.clear();
    std::u32string chars;
    std::u32string lower;
    decode(text, chars);
    lower_into(chars, lower);
    for (char32_t c : lower) {
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
}

std::string to_lower(std::string_view text) {
    std::string out;
    to_lower(text, out);
    return out;
}

namespace {

template <typename Char>
std::int64_t calc(std::basic_string_view<Char> query, std::basic_string_view<Char> cand,
                  std::basic_string_view<Char> lower, std::span<const std::size_t> positions) {
    if (positions.empty()) return 0;
    auto up = [&](std::size_t i) { return i < cand.size() && is_upper(static_cast<char32_t>(cand[i])); };
    std::int64_t total = positions[0] == 0 ? 300 : 200 - 4 * static_cast<std::int64_t>(positions[0]);
    for (std::size_t k = 1; k < positions.size(); ++k) {
        std::size_t prev = positions[k - 1];
        std::size_t cur = positions[k];
        if (cur == prev + 1)
            total += 20;
        else
            total -= 3 * (static_cast<std::int64_t>(cur) - static_cast<std::int64_t>(prev) - 1);
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        std::size_t p = positions[i];
        if (p == 0) {
            total += 10;
        } else if (p - 1 < lower.size() && is_separator(static_cast<char32_t>(lower[p - 1]))) {
            total += 10;
        } else if (up(p) && !up(p - 1)) {
            total += 6;
        }
        if (i < query.size() && p < cand.size() && query[i] == cand[p]) total += 4;
    }
    return std::max<std::int64_t>(total, 0);
}

// The leftmost match of `lq` in `lc`, as positions into `pos`; false when
// `lq` is not a subsequence of `lc`.
template <typename Char>
bool leftmost(std::basic_string_view<Char> lq, std::basic_string_view<Char> lc, std::vector<std::size_t>& pos) {
    const std::size_t m = lq.size();
    const std::size_t n = lc.size();
    if (n < m) return false;
    pos.resize(m);
    std::size_t j = 0;
    for (std::size_t i = 0; i < m; ++i, ++j) {
        while (j < n && lc[j] != lq[i]) ++j;
        if (j == n) return false;
        pos[i] = j;
    }
    return true;
}

// The searches, over characters of any width: `q` and `c` as typed, `lq` and
// `lc` lower-cased, `pos` the leftmost match (`leftmost`, which succeeded).
// `word` is working storage; `pos` is overwritten.
template <typename Char>
std::int64_t score_found(std::basic_string_view<Char> q, std::basic_string_view<Char> lq,
                         std::basic_string_view<Char> c, std::basic_string_view<Char> lc, std::vector<std::size_t>& pos,
                         std::vector<std::size_t>& word) {
    const std::size_t m = lq.size();
    const std::size_t n = lc.size();
    auto is_up = [&](std::size_t i) { return i < c.size() && is_upper(static_cast<char32_t>(c[i])); };
    auto sep = [&](std::size_t i) { return is_separator(static_cast<char32_t>(lc[i])); };
    auto base = [&](const std::vector<std::size_t>& at) { return calc<Char>(q, c, lc, at); };

    // The leftmost match ends at m - 1 exactly when the candidate begins with
    // the query: the prefix score.
    if (m == 0) return 0;
    if (pos[m - 1] == m - 1) return 20 * base(pos);
    // Otherwise the leftmost match is the subsequence search's own result.
    std::int64_t best = 10 * base(pos);

    // The two other searches side by side, in one pass:
    // - word boundaries: a query character matches at a separator, a
    //   lower-to-upper step, the first match, or right after the previous match;
    // - one contiguous run: a mismatch after a started run starts over at the
    //   next character.
    // Neither matches anything before the first occurrence of the query's
    // first character, where the leftmost match begins.
    word.clear();
    std::size_t run = 0;
    std::size_t run_start = 0;
    for (std::size_t j = pos[0]; j < n && (word.size() < m || run < m); ++j) {
        const Char ch = lc[j];
        if (word.size() < m && ch == lq[word.size()] &&
            (j == 0 || word.empty() || sep(j - 1) || (is_up(j) && !is_up(j - 1)) || word.back() == j - 1))
            word.push_back(j);
        if (run < m) {
            if (ch == lq[run]) {
                if (run == 0) run_start = j;
                ++run;
            } else {
                run = 0;
            }
        }
    }
    if (word.size() == m) best = std::max(best, 18 * base(word));
    if (run == m) {
        for (std::size_t i = 0; i < m; ++i) pos[i] = run_start + i;
        best = std::max(best, 13 * base(pos));
    }
    return best;
}

}  // namespace

std::int64_t calculate_score(std::span<const char32_t> query, std::span<const char32_t> candidate,
                             std::span<const char32_t> lower_candidate,
                             std::span<const std::size_t> positions) {
    return calc<char32_t>({query.data(), query.size()}, {candidate.data(), candidate.size()},
                          {lower_candidate.data(), lower_candidate.size()}, positions);
}

std::optional<std::int64_t> score(std::string_view query, std::string_view candidate) {
    if (query.empty()) return 0;
    return Scorer(query)(candidate);
}

Scorer::Scorer(std::string_view query) : query_(query) {
    ascii_query_ = lower_ascii(query_, lower_query_);
    if (!ascii_query_) {
        decode(query_, query_chars_);
        lower_into(query_chars_, lower_query_chars_);
    }
}

bool Scorer::may_match(std::string_view candidate) const {
    // Only ASCII text is tested: a character beyond it may lower-case to one
    // in it (KELVIN SIGN to "k").
    if (!ascii_query_ || query_.empty()) return true;
    const std::size_t m = lower_query_.size();
    std::size_t k = 0;
    for (const char c : candidate) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 0x80) return true;
        const char lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (lower == lower_query_[k] && ++k == m) return true;
    }
    return false;
}

bool Scorer::find(std::string_view lower) {
    return leftmost<char>(lower_query_, lower, positions_);
}

std::int64_t Scorer::score_found(std::string_view candidate, std::string_view lower) {
    return fuzzy::score_found<char>(query_, lower_query_, candidate, lower, positions_, word_positions_);
}

std::int64_t Scorer::bound_found() const {
    // Every search that matches begins where the leftmost match does, or later
    // (the run); no match ends before the leftmost one. Each position adds at
    // most 10 + 4, each step at most 20, and a step that is not adjacent costs
    // 3 for each character it skips.
    const std::size_t m = positions_.size();
    const auto p0 = static_cast<std::int64_t>(positions_[0]);
    const std::int64_t start = p0 == 0 ? 300 : 200 - 4 * p0;
    const auto steps = static_cast<std::int64_t>(m) - 1;
    const std::int64_t bonus = 14 * static_cast<std::int64_t>(m);
    const std::int64_t span = static_cast<std::int64_t>(positions_[m - 1]) - p0;
    if (span == steps) {
        // The leftmost match is one run; at the start it is the prefix score.
        if (p0 == 0) return 20 * std::max<std::int64_t>(start + 20 * steps + bonus, 0);
        return 18 * std::max<std::int64_t>(start + 20 * steps + bonus, 0);
    }
    // A word-boundary match spans at least as far, so one of its steps at
    // least is not adjacent; a run is adjacent throughout but starts no
    // earlier.
    const std::int64_t word = start + 20 * (steps - 1) - 3 * (span - steps) + bonus;
    const std::int64_t run = start + 20 * steps + bonus;
    return std::max(18 * std::max<std::int64_t>(word, 0), 13 * std::max<std::int64_t>(run, 0));
}

std::optional<std::int64_t> Scorer::operator()(std::string_view candidate) {
    if (query_.empty()) return 0;
    // ASCII text, the usual case, is scored on its bytes.
    if (ascii_query_ && lower_ascii(candidate, lower_candidate_)) {
        if (!find(lower_candidate_)) return std::nullopt;
        return score_found(candidate, lower_candidate_);
    }

    if (ascii_query_ && query_chars_.empty()) {
        decode(query_, query_chars_);
        lower_into(query_chars_, lower_query_chars_);
    }
    candidate_chars_.clear();
    lower_candidate_chars_.clear();
    decode(candidate, candidate_chars_);
    lower_into(candidate_chars_, lower_candidate_chars_);
    const std::u32string_view lq = lower_query_chars_;
    const std::u32string_view lc = lower_candidate_chars_;
    if (!leftmost<char32_t>(lq, lc, positions_)) return std::nullopt;
    return fuzzy::score_found<char32_t>(query_chars_, lq, candidate_chars_, lc, positions_, word_positions_);
}

}  // namespace qarv::utils::fuzzy
