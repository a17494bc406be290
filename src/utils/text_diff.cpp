/*
 * Finds the span in which two texts differ by matching whole characters from the front, then from
 * the back, and returns it as byte offsets.
 */
#include "utils/text_diff.hpp"

#include "tui/unicode.hpp"

namespace qarv::utils::text_diff {
namespace {

// Length of the character that ends `s` (continuation bytes walked back over).
std::size_t last_char_len(std::string_view s) {
    std::size_t n = 1;
    while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

ChangedRange changed_range_from(std::string_view old_text, std::string_view new_text, std::size_t from) {
    std::size_t start = 0;
    while (start < old_text.size() && start < new_text.size()) {
        std::size_t n = 0;
        tui::decode_utf8(old_text.substr(start), n);
        // `from` caps the common prefix, which settles where a change among repeated characters is
        // placed: "aaa" to "aa" with `from` 1 gives {1, 2, 1}, the middle "a" removed.
        if (start + n > from || old_text.substr(start, n) != new_text.substr(start, n)) break;
        start += n;
    }
    std::size_t suffix = 0;
    for (;;) {
        // Both rests begin at `start`, so the suffix can never overlap the prefix.
        std::string_view old_rest = old_text.substr(start, old_text.size() - suffix - start);
        std::string_view new_rest = new_text.substr(start, new_text.size() - suffix - start);
        if (old_rest.empty() || new_rest.empty()) break;
        std::size_t n = last_char_len(old_rest);
        if (n > new_rest.size() || old_rest.substr(old_rest.size() - n) != new_rest.substr(new_rest.size() - n))
            break;
        suffix += n;
    }
    return {start, old_text.size() - suffix, new_text.size() - suffix};
}

}  // namespace qarv::utils::text_diff
