/*
 * Builds each unit from measured clusters, joining more until a second one with width or a control
 * character turns up.
 */
#include "utils/graphemes.hpp"

#include "tui/unicode.hpp"

namespace qarv::utils::graphemes {
namespace {

bool starts_with_control(std::string_view g) {
    std::size_t n = 0;
    char32_t c = tui::decode_utf8(g, n);
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::optional<DisplayUnit> Units::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    std::string_view rest = text_.substr(pos_);
    std::size_t len = peeked_ ? peeked_ : tui::next_grapheme_length(rest);
    peeked_ = 0;
    std::string_view first = rest.substr(0, len);
    if (!(starts_with_control(first) && first != "\t")) {
        int width = tui::grapheme_width(first);
        while (len < rest.size()) {
            std::size_t n = tui::next_grapheme_length(rest.substr(len));
            std::string_view g = rest.substr(len, n);
            // A tab counts as a control here, so it never joins a unit already begun.
            int w = starts_with_control(g) ? -1 : tui::grapheme_width(g);
            // While width is 0 the unit holds no visible cluster, so one with width may still
            // join. The cluster that ends the unit keeps its measured length for the next call.
            if (w < 0 || (width != 0 && w != 0)) {
                peeked_ = n;
                break;
            }
            width += w;
            len += n;
        }
    }
    DisplayUnit unit{pos_, rest.substr(0, len)};
    pos_ += len;
    return unit;
}

}  // namespace qarv::utils::graphemes
