#include "utils/fuzzy.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace qarv::utils::fuzzy {
namespace {

bool is_separator(char32_t c) { return c == U'-' || c == U'.' || c == U'/' || c == U'_'; }

bool upper_at(std::u32string_view chars, std::size_t i) {
    return i < chars.size() && is_upper(chars[i]);
}

}  // namespace

bool is_upper(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z';
    return utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) != 0;
}

void decode(std::string_view text, std::u32string& out) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(static_cast<char32_t>(cp));
            i += static_cast<std::size_t>(n);
        }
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

std::string to_lower(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    out.reserve(text.size());
    if (ascii) {
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        return out;
    }
    std::u32string chars;
    std::u32string lower;
    decode(text, chars);
    lower_into(chars, lower);
    for (char32_t c : lower) {
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

std::int64_t calculate_score(std::span<const char32_t> query, std::span<const char32_t> candidate,
                             std::span<const char32_t> lower_candidate,
                             std::span<const std::size_t> positions) {
    if (positions.empty()) return 0;
    std::u32string_view cand(candidate.data(), candidate.size());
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
        } else if (p - 1 < lower_candidate.size() && is_separator(lower_candidate[p - 1])) {
            total += 10;
        } else if (upper_at(cand, p) && !upper_at(cand, p - 1)) {
            total += 6;
        }
        if (i < query.size() && p < candidate.size() && query[i] == candidate[p]) total += 4;
    }
    return std::max<std::int64_t>(total, 0);
}

std::optional<std::int64_t> score(std::string_view query, std::string_view candidate) {
    if (query.empty()) return 0;

    // Reused between calls: ranking scores tens of thousands of paths per key press.
    thread_local std::u32string q, lq, c, lc;
    thread_local std::vector<std::size_t> pos;
    q.clear();
    lq.clear();
    c.clear();
    lc.clear();
    decode(query, q);
    lower_into(q, lq);
    decode(candidate, c);
    lower_into(c, lc);
    const std::size_t m = lq.size();
    const std::size_t n = lc.size();
    if (n < m) return std::nullopt;

    auto base = [&]() { return calculate_score(q, c, lc, pos); };

    if (std::u32string_view(lc).substr(0, m) == std::u32string_view(lq)) {
        pos.clear();
        for (std::size_t i = 0; i < m; ++i) pos.push_back(i);
        return 20 * base();
    }

    // Every search needs a subsequence match; the greedy one is also the
    // subsequence search's own result.
    pos.clear();
    for (std::size_t j = 0; j < n && pos.size() < m; ++j)
        if (lc[j] == lq[pos.size()]) pos.push_back(j);
    if (pos.size() < m) return std::nullopt;
    std::int64_t best = 10 * base();

    // Word boundaries: a query character matches at a separator, a lower-to-upper
    // step, the first match, or right after the previous match.
    pos.clear();
    std::u32string_view cv(c);
    for (std::size_t j = 0; j < n && pos.size() < m; ++j) {
        if (lc[j] != lq[pos.size()]) continue;
        bool ok = j == 0 || pos.empty() || is_separator(lc[j - 1]) || (upper_at(cv, j) && !upper_at(cv, j - 1)) ||
                  pos.back() == j - 1;
        if (ok) pos.push_back(j);
    }
    if (pos.size() == m) best = std::max(best, 18 * base());

    // One contiguous run: a mismatch after a started run starts over at the next
    // character.
    pos.clear();
    for (std::size_t j = 0; j < n && pos.size() < m; ++j) {
        if (lc[j] == lq[pos.size()])
            pos.push_back(j);
        else if (!pos.empty())
            pos.clear();
    }
    if (pos.size() == m) best = std::max(best, 13 * base());

    return best;
}

}  // namespace qarv::utils::fuzzy
