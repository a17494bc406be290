/*
 * Rewrites a text so that home directories, absolute paths and the user parts and queries of URLs
 * give way to a fixed mark. scrub_paths decodes the text to code points, runs replace_all three
 * times, with the matchers for URLs, home directories and longer paths in turn, and encodes the
 * result. A matcher looks at one position and either declines or returns where its match ends and
 * what replaces it. Later passes work on the output of earlier ones, so their order matters.
 */
#include "observability/scrub.hpp"

#include <utf8proc.h>

#include <optional>
#include <vector>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace qarv::observability::scrub {

namespace {

using Chars = std::u32string;

Chars decode_all(std::string_view text) {
    Chars out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const auto d = utf8::decode(text, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string encode_all(const Chars& chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            append_utf8(out, c);
    }
    return out;
}

bool is_quote(char32_t c) { return c == U'"' || c == U'\'' || c == U'`'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Lets matchers look ahead without bounds checks: past the end they see a NUL, which is no letter,
// colon or separator. It does count as a component character, so callers of is_component test the
// index themselves.
char32_t at(const Chars& s, std::size_t i) { return i < s.size() ? s[i] : U'\0'; }

// One match: the end position in the input and what replaces [start, end).
struct Match {
    // One past the last matched character. replace_all takes a match only when this lies beyond
    // its start, which guarantees progress.
    std::size_t end;
    std::u32string replacement;
};

using Matcher = std::optional<Match> (*)(const Chars&, std::size_t);

// Looks at the input, not at the text built so far, so a replacement just written does not affect
// whether the next match may start.
bool preceded_by_word_or_separator(const Chars& s, std::size_t i) {
    if (i == 0) return false;
    return is_word(s[i - 1]) || is_separator(s[i - 1]);
}

// Replaces every match in `s`; a text without one is left as it is, uncopied.
void replace_all(Chars& s, Matcher matcher) {
    Chars out;
    bool matched = false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!preceded_by_word_or_separator(s, i)) {
            if (auto m = matcher(s, i); m && m->end > i) {
                if (!matched) {
                    out.reserve(s.size());
                    // The first match copies the untouched text before it; from then on unmatched
                    // characters are appended one by one.
                    out.assign(s, 0, i);
                    matched = true;
                }
                out += m->replacement;
                i = m->end;
                continue;
            }
        }
        if (matched) out.push_back(s[i]);
        ++i;
    }
    if (matched) s = std::move(out);
}

// Where a path continues after its start (a drive or an optional "~" and a
// separator), or nothing.
std::optional<std::size_t> match_start(const Chars& s, std::size_t i) {
    // The drive form is tried first: "C:\x" continues at offset 3, "~/x" at 2 and "/x" at 1. A "~"
    // without a separator after it is no start.
    if (is_ascii_letter(at(s, i)) && at(s, i + 1) == U':' && is_separator(at(s, i + 2))) return i + 3;
    std::size_t j = i;
    if (at(s, j) == U'~') ++j;
    if (j < s.size() && is_separator(s[j])) return j + 1;
    return std::nullopt;
}

std::size_t match_component(const Chars& s, std::size_t i) {
    while (i < s.size() && is_component(s[i])) ++i;
    return i;
}

// A component extended over runs of spaces when another component follows.
std::size_t match_spaced_component(const Chars& s, std::size_t i) {
    // In "my docs/a" the first component ends at 2, the space is skipped and "docs" moves the end
    // to 7. Trailing spaces are left out, because `end` moves only when another component follows
    // them.
    std::size_t end = match_component(s, i);
    if (end == i) return i;
    for (;;) {
        std::size_t k = end;
        while (k < s.size() && s[k] == U' ') ++k;
        if (k == end) break;
        const std::size_t next = match_component(s, k);
        if (next == k) break;
        end = next;
    }
    return end;
}

bool starts_with(const Chars& s, std::size_t i, std::u32string_view word) {
    return s.size() >= i + word.size() && std::u32string_view(s).substr(i, word.size()) == word;
}

std::optional<Match> match_home_root(const Chars& s, std::size_t i) {
    auto start = match_start(s, i);
    if (!start) return std::nullopt;
    std::size_t j = *start;
    if (starts_with(s, j, U"Users") && is_separator(at(s, j + 5))) {
        j += 6;
    } else if (starts_with(s, j, U"home") && is_separator(at(s, j + 4))) {
        j += 5;
    } else {
        return std::nullopt;
    }
    // The match covers the name up to its first space, while the spaced form below only decides
    // whether the path goes deeper. "/home/alice failed" thus becomes "[Filtered] failed", and
    // "/Users/John Smith/a.txt" is declined here because a separator and a component follow "John
    // Smith".
    const std::size_t name_end = match_component(s, j);
    if (name_end == j) return std::nullopt;
    // A deeper path is left to match_path, which keeps its last component.
    const std::size_t k = match_spaced_component(s, j);
    if (k < s.size() && is_separator(s[k]) && k + 1 < s.size() && is_component(s[k + 1])) return std::nullopt;
    return Match{name_end, Chars(kFiltered.begin(), kFiltered.end())};
}

// The position of the "?" of a non-empty query inside `s[from, end)`, if any.
std::optional<std::size_t> query_in(const Chars& s, std::size_t from, std::size_t end) {
    // The bound k + 1 < end demands a character after the "?", so "/tmp/what?" has no query and
    // keeps its mark.
    for (std::size_t k = from; k + 1 < end; ++k)
        if (s[k] == U'?') return k;
    return std::nullopt;
}

// `s[from, end)` with a query ("?" and what follows it) replaced.
void append_without_query(Chars& out, const Chars& s, std::size_t from, std::size_t end) {
    const auto q = query_in(s, from, end);
    out.append(s, from, (q ? *q + 1 : end) - from);
    if (q) out.append(kFiltered.begin(), kFiltered.end());
}

std::optional<Match> match_path(const Chars& s, std::size_t i) {
    auto start = match_start(s, i);
    if (!start) return std::nullopt;
    std::size_t j = *start;
    // Start positions of the components after the first. In "/home/alice/project/src/main.rs
    // failed" they are 6, 12, 20 and 24.
    std::vector<std::size_t> noted;
    for (;;) {
        const std::size_t end = match_spaced_component(s, j);
        if (end == j || end >= s.size() || !is_separator(s[end])) break;
        j = end + 1;
        noted.push_back(j);
    }
    // Goes backwards to the last component that is not empty, so "/a/b/" gives "[Filtered]/b" and
    // its final separator stays in the text. The unspaced match_component is used here: in the
    // example above it ends at 31, after "main.rs", and " failed" is kept.
    for (auto it = noted.rbegin(); it != noted.rend(); ++it) {
        const std::size_t end = match_component(s, *it);
        if (end == *it) continue;
        Chars replacement(kFiltered.begin(), kFiltered.end());
        replacement.push_back(U'/');
        append_without_query(replacement, s, *it, end);
        return Match{end, std::move(replacement)};
    }
    // A one-level path stays, but not a query after it ("/callback?code=...").
    if (noted.empty()) {
        const std::size_t end = match_component(s, *start);
        if (query_in(s, *start, end)) {
            Chars kept;
            // Copies from i and not from *start, to keep the drive, "~" or separator in front.
            append_without_query(kept, s, i, end);
            return Match{end, std::move(kept)};
        }
    }
    return std::nullopt;
}

// The end of a URL: white space, a quote or the end of the text.
bool ends_url(char32_t c) { return is_white_space(c) || is_quote(c); }

// "scheme://[userinfo@]host[/path][?query]": the user part and the query (with
// whatever follows it) become "[Filtered]".
std::optional<Match> match_url(const Chars& s, std::size_t i) {
    if (!is_ascii_letter(at(s, i))) return std::nullopt;
    std::size_t j = i + 1;
    while (j < s.size() && (is_ascii_letter(s[j]) || is_ascii_digit(s[j]) || s[j] == U'+' || s[j] == U'-' ||
                            s[j] == U'.'))
        ++j;
    if (!starts_with(s, j, U"://")) return std::nullopt;
    const std::size_t authority = j + 3;
    std::size_t host_end = authority;
    std::optional<std::size_t> at_sign;
    while (host_end < s.size() && !ends_url(s[host_end]) && !is_separator(s[host_end]) && s[host_end] != U'?' &&
           s[host_end] != U'#') {
        // A later "@" overwrites an earlier one, so a password that itself holds an "@" is
        // replaced up to the last one before the host.
        if (s[host_end] == U'@') at_sign = host_end;
        ++host_end;
    }
    std::size_t query = host_end;
    while (query < s.size() && !ends_url(s[query]) && s[query] != U'?') ++query;
    std::size_t end = query;
    while (end < s.size() && !ends_url(s[end])) ++end;
    const bool has_query = query < s.size() && s[query] == U'?' && end > query + 1;
    if (!at_sign && !has_query) return std::nullopt;

    Chars out(s, i, authority - i);
    if (at_sign) {
        out.append(kFiltered.begin(), kFiltered.end());
        out.append(s, *at_sign, query - *at_sign);
    } else {
        out.append(s, authority, query - authority);
    }
    if (has_query) {
        out.push_back(U'?');
        out.append(kFiltered.begin(), kFiltered.end());
    } else {
        out.append(s, query, end - query);
    }
    return Match{end, std::move(out)};
}

}  // namespace

bool is_separator(char32_t c) noexcept { return c == U'/' || c == U'\\'; }

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_component(char32_t c) noexcept { return !is_white_space(c) && !is_quote(c) && !is_separator(c); }

bool is_word(char32_t c) noexcept { return ::qarv::text::is_word_char(c); }

std::string scrub_paths(std::string_view text) {
    // Every match starts at a separator (a URL's "://" included): a valid text
    // without one is left as it is.
    if (text.find_first_of("/\\") == std::string_view::npos && utf8::is_valid(text)) return std::string(text);
    Chars chars = decode_all(text);
    // URLs go first, so that a path inside a query disappears with the query. Home directories
    // must come before match_path, which keeps the last component and would turn "/home/alice"
    // into "[Filtered]/alice".
    replace_all(chars, &match_url);
    replace_all(chars, &match_home_root);
    replace_all(chars, &match_path);
    return encode_all(chars);
}

}  // namespace qarv::observability::scrub
