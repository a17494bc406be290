// Path mentions in pasted and typed text. Finding them is not built yet:
// image_mentions_in reports none.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::paste_path {

// The "@" mentions of image files in text order.
inline std::vector<std::string> image_mentions_in(std::string_view /*text*/) { return {}; }

}  // namespace qarv::paste_path

// ---- Mentions of image paths (used by the message queue) --------------------
// Least bodies until the path grammar is in: mention path characters are taken
// byte-wise (every non-ASCII byte counts as one).
namespace qarv::paste_path {

inline bool is_mention_path_byte(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("._/\\-()[]{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path as written after "@": unchanged when every character may stand in a
// mention, else between single quotes (double quotes when it holds a single one).
inline std::string quote_if_needed(std::string_view path) {
    bool plain = true;
    for (unsigned char c : path) plain = plain && is_mention_path_byte(c);
    if (plain) return std::string(path);
    const char q = path.find('\'') != std::string_view::npos ? '"' : '\'';
    std::string out(1, q);
    out.append(path);
    out.push_back(q);
    return out;
}

inline std::string image_path_mention(std::string_view path) { return "@" + quote_if_needed(path); }

// Some "@" not preceded by a word character is followed by a mention of `path`.
inline bool contains_image_path_mention(std::string_view text, std::string_view path) {
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (at > 0) {
            const unsigned char before = static_cast<unsigned char>(text[at - 1]);
            if (before == '_' || (before < 0x80 && std::isalnum(before))) continue;
        }
        std::string_view rest = text.substr(at + 1);
        std::string_view candidate;
        if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
            const std::size_t close = rest.find(rest[0], 1);
            if (close == std::string_view::npos) continue;
            candidate = rest.substr(1, close - 1);
        } else {
            std::size_t n = 0;
            while (n < rest.size() && is_mention_path_byte(static_cast<unsigned char>(rest[n]))) ++n;
            candidate = rest.substr(0, n);
        }
        if (!candidate.empty() && candidate == path) return true;
    }
    return false;
}

// Bare image file paths rewritten as @-mentions, with the spans of the
// mentions. Least body: the text is returned as it is, without spans.
inline std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>
rewrite_bare_image_paths_with_spans_on(std::string_view text) {
    return {std::string(text), {}};
}

}  // namespace qarv::paste_path
