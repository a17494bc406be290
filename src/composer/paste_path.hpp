// File paths in pasted and typed text: the characters a mention path may hold,
// quoting for "@" mentions, path tokens with quotes and backslash escapes, the
// rooted and image-path tests, path candidates of a paste and the rewriting of
// bare image paths into "@" mentions.
//
//   paste_path::quote_if_needed("/tmp/my shot.png")        // "'/tmp/my shot.png'"
//   paste_path::extract_path_token("/tmp/my\\ a.png x", 0) // {"/tmp/my a.png", 14}
//   paste_path::list::path_candidates("/a /b")             // {"/a", "/b"}
//   paste_path::rewrite_bare_image_paths_with_spans("see /a/b.png")
//       // {"see @/a/b.png", {{4, 13}}}
//
// Whitespace is the Unicode White_Space property. Offsets are byte offsets on
// character boundaries. Everything here is a pure function of its arguments,
// except that rooting reads HOME (else USERPROFILE).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::paste_path {

bool is_mention_path_char(char32_t c);
// An ASCII letter or digit, a Unicode alphabetic or numeric character, or "_".
bool is_word_char(char32_t c);

// The path as written after "@": unchanged when every character is a mention
// path character, else in single quotes (double quotes when it holds a single
// quote). A path holding both quotes cannot be written so that it reads back.
std::string quote_if_needed(std::string_view path);
// False for a path holding both quote characters (no mention reads it back).
bool is_quotable(std::string_view path);
// "@" followed by the quoted path.
std::string image_path_mention(std::string_view path);

// The first character is "/" or "~".
bool has_supported_path_root(std::string_view text);
// "~" and "~/..." against the home directory; other paths as they are; only
// absolute results count.
std::optional<std::string> rooted_path(std::string_view path);
// Rooted, and the final file name has a png, jpg, jpeg, gif or webp extension.
bool is_image_path_on(std::string_view path);
inline bool is_image_path(std::string_view path) { return is_image_path_on(path); }

struct Token {
    std::string text;
    std::size_t end = 0;  // just past the last character taken
    bool operator==(const Token&) const = default;
};

std::optional<Token> extract_quoted(std::string_view text, std::size_t offset, char quote);
std::optional<Token> extract_path_token(std::string_view text, std::size_t offset);
std::optional<std::string> extract_mention_candidate(std::string_view text, std::size_t offset);

std::vector<std::string> image_mentions_in(std::string_view text);
bool contains_image_path_mention(std::string_view text, std::string_view path);
// The mention with a space before it (offset not 0, no whitespace before) and
// after it (end of text, or no whitespace at the offset).
std::string with_image_mention_boundaries(std::string_view text, std::size_t offset, std::string_view mention);

// Offset 0, or the character before is whitespace, "(", "<" or "[".
bool at_token_boundary(std::string_view text, std::size_t offset);

struct Rewritten {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // the "@" mentions made, ascending
};
Rewritten rewrite_bare_image_paths_with_spans_on(std::string_view text);
inline Rewritten rewrite_bare_image_paths_with_spans(std::string_view text) {
    return rewrite_bare_image_paths_with_spans_on(text);
}
std::string rewrite_bare_image_paths_in_text(std::string_view text);

namespace list {

inline constexpr std::size_t kMaxCandidates = 100;

std::string unescape(std::string_view text);
// The paths a paste names: whitespace-separated tokens, else one per line;
// empty when anything is no rooted-looking path or there are more than 100.
std::vector<std::string> path_candidates_on(std::string_view pasted);
inline std::vector<std::string> path_candidates(std::string_view pasted) { return path_candidates_on(pasted); }
// After trailing "/" and "\" are removed: neither empty nor "~".
bool has_segment(std::string_view candidate);
// The candidates when there are some and every one is an image path.
std::optional<std::vector<std::string>> pasted_image_paths_on(std::string_view pasted);
inline std::optional<std::vector<std::string>> pasted_image_paths(std::string_view pasted) {
    return pasted_image_paths_on(pasted);
}
using Exists = std::function<bool(const std::string&)>;
// Every path has a segment and is an image path or roots to a path that exists.
bool paths_resolve_on(const std::vector<std::string>& paths, const Exists& exists);
// With the file system: a regular file or a directory (links followed).
bool paths_resolve(const std::vector<std::string>& paths);

}  // namespace list

}  // namespace qarv::paste_path
