/*
 * Recognizes file paths in text and converts between their pasted form (quoted or
 * backslash-escaped) and the "@" mention form. Reading rests on extract_path_token for pasted
 * paths and extract_mention_candidate for mentions, and quote_if_needed writes what the latter
 * reads back. The list functions take a whole paste as a set of paths: they split it, then accept
 * or reject it as a unit. Nearly everything here judges by spelling alone; only paths_resolve asks
 * the file system. Offsets are byte offsets, and scanning moves by whole UTF-8 characters.
 */
#include "composer/paste_path.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace qarv::paste_path {

namespace detail {
// Inclusive first and last code points of each range. is_alphabetic searches them by bisection, so
// they must be sorted and must not overlap.
extern const std::uint32_t kAlphabetic[][2];
extern const std::size_t kAlphabeticCount;
}  // namespace detail

namespace {

constexpr char32_t kNarrowNoBreakSpace = 0x202F;
// The ASCII punctuation that may stand in an unquoted mention. Spaces, commas and quote characters
// are absent, so a path holding one of them gets quoted.
constexpr std::string_view kMentionPunctuation = "._/\\-()[]{}~";

bool is_ascii_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// upper_bound finds the first range that starts after c, so only the range before it can hold c.
// With ranges 10-20 and 30-40, 25 lands on the second, and the first ends at 20, so the answer is
// no.
bool is_alphabetic(char32_t c) {
    const auto* begin = detail::kAlphabetic;
    const auto* end = detail::kAlphabetic + detail::kAlphabeticCount;
    const auto* it = std::upper_bound(begin, end, static_cast<std::uint32_t>(c),
                                      [](std::uint32_t v, const std::uint32_t(&r)[2]) { return v < r[0]; });
    return it != begin && static_cast<std::uint32_t>(c) <= (*(it - 1))[1];
}

// Counts letter-like and other numbers besides decimal digits, such as a Roman numeral character
// or a fraction.
bool is_numeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

// Length of the whitespace character at byte i, 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t i) {
    return i < text.size() ? text::leading_space_len(text.substr(i)) : 0;
}

// The start of the character that ends before byte i (i > 0).
std::size_t prev_start(std::string_view text, std::size_t i) {
    std::size_t p = i - 1;
    while (p > 0 && utf8::is_continuation(static_cast<unsigned char>(text[p]))) --p;
    return p;
}

// True only when one whitespace character fills the bytes right up to i. The start of the text
// gives false, so callers that treat it as a boundary test for offset 0 themselves.
bool space_before(std::string_view text, std::size_t i) {
    if (i == 0) return false;
    const std::size_t p = prev_start(text, i);
    return space_at(text, p) == i - p;
}

char32_t char_before(std::string_view text, std::size_t i) { return utf8::decode(text, prev_start(text, i)).cp; }

bool is_quote(char c) { return c == '"' || c == '\''; }

// The final normal component of a path: trailing "/" and "." components
// skipped; nothing for the root, an empty path or a parent reference.
std::optional<std::string_view> file_name(std::string_view path) {
    // "/a/b.png/./" loses its slash, then "/.", then nothing more, and "/a/b.png" yields "b.png".
    // The loop repeats because removing one ending can expose another.
    while (true) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path == ".") return std::nullopt;
        if (path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return name;
}

// Looks at the name only, ignoring ASCII case: "shot.PNG" passes. A name whose only dot comes
// first, such as ".png", has no extension.
bool has_image_extension(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return false;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name->substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

bool mention_at(std::string_view text, std::size_t at) {
    return text[at] == '@' && !(at > 0 && is_word_char(char_before(text, at)));
}

std::string trimmed_copy(std::string_view s) { return std::string(text::trim(s)); }

bool rooted_looking(std::string_view s) { return has_supported_path_root(s); }

// Reads the whole text as whitespace-separated paths, or fails as a whole. `ok` tells a failure
// from blank text, which succeeds with an empty list. In "/a/My File.txt" the token "/a/My" is
// read, "File.txt" has no root, and ok becomes false.
std::vector<std::string> split_path_tokens(std::string_view text, bool& ok) {
    std::vector<std::string> out;
    ok = true;
    std::size_t pos = 0;
    while (true) {
        while (std::size_t n = space_at(text, pos)) pos += n;
        if (pos >= text.size()) break;
        auto token = extract_path_token(text, pos);
        // A quoted token can end in the middle of a word, as in '/a'b, so whitespace or the end of
        // the text must follow it.
        if (!token || (token->end < text.size() && space_at(text, token->end) == 0) ||
            !rooted_looking(token->text)) {
            ok = false;
            return {};
        }
        out.push_back(std::move(token->text));
        pos = token->end;
    }
    return out;
}

// Takes each nonblank line as one path, so unescaped spaces are allowed: "/a/My File.txt" stays
// whole. A single line without a root empties the result.
std::vector<std::string> split_path_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // "<=" lets a last line without a line feed be read; its start then becomes size + 1, which
    // ends the loop.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        start = nl + 1;
        if (line.empty()) continue;
        std::string path;
        // The size test keeps a lone quote character from serving as both the opening and the
        // closing quote.
        if (line.size() >= 2 && is_quote(line.front()) && line.back() == line.front()) {
            path = std::string(line.substr(1, line.size() - 2));
        } else {
            path = list::unescape(line);
        }
        if (!rooted_looking(path)) return {};
        out.push_back(std::move(path));
    }
    return out;
}

}  // namespace

// Below 0x80 only letters, digits and the listed punctuation pass. Above it the Unicode classes
// decide, so "é" may stand unquoted. Writing and reading mentions both use this test and must
// agree on it.
bool is_mention_path_char(char32_t c) {
    if (is_ascii_alnum(c)) return true;
    if (c < 0x80) return kMentionPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
    return is_alphabetic(c) || is_numeric(c);
}

bool is_word_char(char32_t c) { return ::qarv::text::is_word_char(c); }

// Invalid UTF-8 also forces quotes, since the unquoted reader stops there. "/a/my shot.png" gets
// single quotes, and "/a/it's.png" gets double ones. Check is_quotable first: nothing is escaped,
// so a path with both quote characters would be cut short when read.
std::string quote_if_needed(std::string_view path) {
    bool plain = true;
    for (std::size_t i = 0; i < path.size();) {
        const auto d = utf8::decode(path, i);
        if (!d.valid || !is_mention_path_char(d.cp)) {
            plain = false;
            break;
        }
        i += d.len;
    }
    if (plain) return std::string(path);
    const char q = path.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string out;
    out.reserve(path.size() + 2);
    out += q;
    out += path;
    out += q;
    return out;
}

bool is_quotable(std::string_view path) {
    return path.find('\'') == std::string_view::npos || path.find('"') == std::string_view::npos;
}

std::string image_path_mention(std::string_view path) { return "@" + quote_if_needed(path); }

// Tests the first character only. "~user/x" passes here and is turned down later by rooted_path.
bool has_supported_path_root(std::string_view text) {
    return !text.empty() && (text.front() == '/' || text.front() == '~');
}

// Expands "~" and insists on an absolute result. With HOME at "/home/u", "~/a.png" gives
// "/home/u/a.png". Without HOME or USERPROFILE, paths starting with "~" give nothing.
std::optional<std::string> rooted_path(std::string_view path) {
    std::optional<std::string> result;
    if (!path.empty() && path.front() == '~') {
        const char* home = std::getenv("HOME");
        if (!home) home = std::getenv("USERPROFILE");
        if (!home) return std::nullopt;
        const std::string_view h(home);
        if (path.size() == 1) {
            result = std::string(h);
        } else if (path[1] == '/') {
            const std::string_view rest = path.substr(2);
            // "~//x" leaves "/x" after the prefix; being absolute, it replaces the home directory
            // instead of being joined to it.
            if (!rest.empty() && rest.front() == '/') {
                result = std::string(rest);
            } else {
                std::string joined(h);
                if (joined.empty() || joined.back() != '/') joined += '/';
                joined += rest;
                result = std::move(joined);
            }
        } else {
            return std::nullopt;  // "~user"
        }
    } else {
        result = std::string(path);
    }
    // Also turns down a home directory that does not start with "/".
    if (result->empty() || result->front() != '/') return std::nullopt;
    return result;
}

// Decides by root and extension without touching the file system, so the file need not exist.
bool is_image_path_on(std::string_view path) { return rooted_path(path) && has_image_extension(path); }

// Reads up to the next same quote, with no escapes inside. For '/a b' c at offset 0 the text is /a
// b and the end is 6, just past the closing quote. An unclosed quote gives nothing.
std::optional<Token> extract_quoted(std::string_view text, std::size_t offset, char quote) {
    if (offset >= text.size() || text[offset] != quote) return std::nullopt;
    const std::size_t close = text.find(quote, offset + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Token{std::string(text.substr(offset + 1, close - offset - 1)), close + 1};
}

std::optional<Token> extract_path_token(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return std::nullopt;
    const char first = text[offset];
    if (is_quote(first)) return extract_quoted(text, offset, first);
    if (first != '/' && first != '~') return std::nullopt;
    Token token;
    std::size_t i = offset;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // A backslash with nothing after it is kept as part of the path.
            if (i + 1 >= text.size()) {
                token.text += '\\';
                ++i;
                break;
            }
            if (text[i + 1] == ' ') {
                token.text += ' ';
                i += 2;
                continue;
            }
            // Only a plain space can be escaped. Before other whitespace the backslash stays in
            // the path, and that whitespace usually ends the token.
            if (space_at(text, i + 1)) {
                token.text += '\\';
                ++i;
                continue;  // the whitespace decides next
            }
            const auto d = utf8::decode(text, i + 1);
            token.text.append(text.substr(i + 1, d.len));
            i += 1 + d.len;
            continue;
        }
        if (const std::size_t n = space_at(text, i)) {
            // U+202F is whitespace to space_at, yet here it belongs to the path and does not end
            // it.
            if (utf8::decode(text, i).cp != kNarrowNoBreakSpace) break;
            token.text.append(text.substr(i, n));
            i += n;
            continue;
        }
        const auto d = utf8::decode(text, i);
        token.text.append(text.substr(i, d.len));
        i += d.len;
    }
    token.end = i;
    return token;
}

// Reads what follows an "@". Unquoted text runs to the first character outside the mention set, so
// "/a/b.png, see" gives "/a/b.png". An empty unquoted run gives nothing.
std::optional<std::string> extract_mention_candidate(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return std::nullopt;
    if (is_quote(text[offset])) {
        auto q = extract_quoted(text, offset, text[offset]);
        if (!q) return std::nullopt;
        return std::move(q->text);
    }
    std::size_t i = offset;
    while (i < text.size()) {
        const auto d = utf8::decode(text, i);
        if (!d.valid || !is_mention_path_char(d.cp)) break;
        i += d.len;
    }
    if (i == offset) return std::nullopt;
    return std::string(text.substr(offset, i - offset));
}

// A path mentioned twice is listed twice.
std::vector<std::string> image_mentions_in(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (!mention_at(text, at)) continue;
        auto candidate = extract_mention_candidate(text, at + 1);
        if (candidate && has_image_extension(*candidate)) out.push_back(std::move(*candidate));
    }
    return out;
}

// Compares spellings exactly: "~/a.png" and its expanded form count as different paths.
bool contains_image_path_mention(std::string_view text, std::string_view path) {
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (!mention_at(text, at)) continue;
        if (auto candidate = extract_mention_candidate(text, at + 1); candidate && *candidate == path) return true;
    }
    return false;
}

// The end of the text gets a trailing space, its start no leading one. At offset 1 of "a b" the
// result has a space in front only, as one already follows. insert_image_token relies on there
// being at most one leading space.
std::string with_image_mention_boundaries(std::string_view text, std::size_t offset, std::string_view mention) {
    offset = utf8::floor_boundary(text, std::min(offset, text.size()));
    std::string out;
    out.reserve(mention.size() + 2);
    if (offset != 0 && !space_before(text, offset)) out += ' ';
    out += mention;
    if (offset >= text.size() || space_at(text, offset) == 0) out += ' ';
    return out;
}

// Opening brackets count as boundaries too, so a path in "(/a/b.png" is found from the slash on.
bool at_token_boundary(std::string_view text, std::size_t offset) {
    if (offset == 0) return true;
    if (space_before(text, offset)) return true;
    const char c = text[offset - 1];
    return c == '(' || c == '<' || c == '[';
}

// Copies the text and puts "@" before each image path at a token boundary. "see /a/b.png" becomes
// "see @/a/b.png" with the span 4 to 13, measured in the new text and including the "@". A path
// already behind "@" is left alone, since "@" is no boundary.
Rewritten rewrite_bare_image_paths_with_spans_on(std::string_view text) {
    Rewritten out;
    // Path tokens begin with "/", "~" or a quote, so text without these marks is returned without
    // scanning.
    const bool trigger = std::any_of(text.begin(), text.end(), [](char c) {
        return c == '/' || c == '~' || c == '\'' || c == '"' || c == '\\';
    });
    if (!trigger) {
        out.text = std::string(text);
        return out;
    }
    out.text.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (at_token_boundary(text, pos)) {
            if (auto token = extract_path_token(text, pos);
                token && is_image_path_on(token->text) && is_quotable(token->text)) {
                const std::size_t start = out.text.size();
                out.text += '@';
                out.text += quote_if_needed(token->text);
                out.spans.emplace_back(start, out.text.size());
                pos = token->end;
                continue;
            }
        }
        const auto d = utf8::decode(text, pos);
        out.text.append(text.substr(pos, d.len));
        pos += d.len;
    }
    return out;
}

std::string rewrite_bare_image_paths_in_text(std::string_view text) {
    return rewrite_bare_image_paths_with_spans_on(text).text;
}

namespace list {

// Unlike extract_path_token, it runs through spaces to the end. A backslash stays when it is last
// or stands before whitespace other than a plain space.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == ' ' || space_at(text, i + 1) == 0)) {
            const auto d = utf8::decode(text, i + 1);
            out.append(text.substr(i + 1, d.len));
            i += 1 + d.len;
            continue;
        }
        const auto d = utf8::decode(text, i);
        out.append(text.substr(i, d.len));
        i += d.len;
    }
    return out;
}

std::vector<std::string> path_candidates_on(std::string_view pasted) {
    const std::string trimmed = trimmed_copy(pasted);
    bool ok = false;
    std::vector<std::string> out = split_path_tokens(trimmed, ok);
    // Lines are tried only when the token reading failed, which lets unescaped spaces inside a
    // path through.
    if (!ok) out = split_path_lines(trimmed);
    if (out.size() > kMaxCandidates) return {};
    // A path holding both quote characters cannot become a mention that reads back.
    for (const auto& c : out)
        if (!is_quotable(c)) return {};
    return out;
}

// "/", "~" and "~/" name no entry of their own and give false.
bool has_segment(std::string_view candidate) {
    while (!candidate.empty() && (candidate.back() == '/' || candidate.back() == '\\')) candidate.remove_suffix(1);
    return !candidate.empty() && candidate != "~";
}

// One path that is not an image spoils the whole list, and the paste then goes the inline way with
// a probe.
std::optional<std::vector<std::string>> pasted_image_paths_on(std::string_view pasted) {
    auto candidates = path_candidates_on(pasted);
    if (candidates.empty()) return std::nullopt;
    for (const auto& c : candidates)
        if (!has_segment(c) || !is_image_path_on(c)) return std::nullopt;
    return candidates;
}

// Image paths pass on their spelling, without `exists`; others must be rooted and exist. The first
// failure rejects the whole set, and an empty set does not resolve.
bool paths_resolve_on(const std::vector<std::string>& paths, const Exists& exists) {
    if (paths.empty()) return false;
    for (const auto& p : paths) {
        if (!has_segment(p)) return false;
        if (is_image_path_on(p)) continue;
        const auto rooted = rooted_path(p);
        if (!rooted || !exists(*rooted)) return false;
    }
    return true;
}

bool paths_resolve(const std::vector<std::string>& paths) {
    return paths_resolve_on(paths, [](const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    });
}

}  // namespace list

}  // namespace qarv::paste_path
