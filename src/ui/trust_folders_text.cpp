/*
 * Builds rows that carry both styled spans to paint and sources that tie their columns to the
 * bytes of a shared text. Whether spans or rows share one string decides how they copy: pieces of
 * one string rejoin, pieces of different strings are set on separate lines. Source columns count
 * from the start of the row's own content, so centring does not affect them.
 */
#include "ui/trust_folders_text.hpp"

#include "tui/unicode.hpp"
#include "utils/text.hpp"

namespace qarv::ui::trust_folders_text {

namespace {

std::size_t span_width(const tui::Span& s) { return static_cast<std::size_t>(tui::display_width(s.content)); }

}  // namespace

// An empty text counts as blank. Only ASCII white space is recognised, so a no-break space counts
// as text.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Walks the piece by grapheme, with first and last as inclusive columns. A wide grapheme touched
// in one of its columns is taken whole: in "a世b", selecting column 2 alone gives bytes 1 to 4 of
// the piece. One of zero width is taken when the column it stands at is selected.
std::pair<std::size_t, std::size_t> Source::selected(const Source& source, std::size_t first, std::size_t last) {
    const std::string_view piece = source.piece();
    std::size_t column = source.column;
    std::size_t offset = 0;
    std::size_t from = std::string::npos;
    std::size_t to = std::string::npos;
    for (std::string_view g : tui::graphemes(piece)) {
        const auto w = static_cast<std::size_t>(std::max(tui::grapheme_width(g), 0));
        const std::size_t end_col = column + (w == 0 ? 0 : w - 1);
        const bool overlaps = w > 0 ? column <= last && end_col >= first : column >= first && column <= last;
        if (overlaps) {
            if (from == std::string::npos) from = offset;
            to = offset + g.size();
        }
        offset += g.size();
        column += w;
    }
    // An empty range tells the caller that nothing was hit.
    if (from == std::string::npos) return {source.start, source.start};
    return {source.start + from, source.start + to};
}

// Joins the spans into a single source, so a line in several styles copies as one text.
Row Row::text(std::vector<tui::Span> spans) {
    Row row;
    std::string all;
    for (const auto& s : spans) all += s.content;
    auto shared = std::make_shared<const std::string>(std::move(all));
    row.sources.push_back(Source{shared, 0, shared->size(), 0});
    row.spans = std::move(spans);
    return row;
}

// Gives each span with text its own source, so neighbouring options copy as separate lines. Blank
// spans get none but still advance the column: widths 3, 5, 3 and 4 with the first and third blank
// put the sources at columns 3 and 11.
Row Row::widgets(std::vector<tui::Span> spans) {
    Row row;
    std::size_t column = 0;
    for (const auto& s : spans) {
        if (!is_blank(s.content)) {
            auto shared = std::make_shared<const std::string>(s.content);
            row.sources.push_back(Source{shared, 0, shared->size(), column});
        }
        column += span_width(s);
    }
    row.spans = std::move(spans);
    return row;
}

Row Row::decoration(std::vector<tui::Span> spans) {
    Row row;
    row.spans = std::move(spans);
    return row;
}

std::size_t Row::width() const {
    std::size_t w = 0;
    for (const auto& s : spans) w += span_width(s);
    return w;
}

// An odd leftover column falls on the right: 5 columns in 10 start at left + 2. A row wider than
// the space starts at left itself.
std::uint32_t Row::left(const Row& row, std::size_t width, std::uint32_t left) {
    const std::size_t used = row.width();
    return left + static_cast<std::uint32_t>((width > used ? width - used : 0) / 2);
}

// All rows point into one shared copy of the text, which lets a wrapped paragraph copy as it was
// written. An empty line still goes through the wrapper, including the one after a final line
// feed.
std::vector<Row> block(std::string_view text, std::size_t width, tui::Style style, bool blank_after) {
    auto shared = std::make_shared<const std::string>(text);
    std::vector<Row> rows;
    std::size_t cursor = 0;
    std::size_t line_start = 0;
    while (true) {
        std::size_t nl = text.find('\n', line_start);
        std::string_view line = text.substr(line_start, nl == std::string_view::npos ? std::string_view::npos
                                                                                      : nl - line_start);
        // The carriage return is dropped from the painted line only; the shared text keeps it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const std::string& piece : utils::text::wrap_hard(line, width)) {
            // The wrapper returns strings without positions, so each is looked up from the end of
            // the one before. That keeps repeats apart: "go go" cut into two pieces gives [0, 2)
            // and [3, 5).
            std::size_t at = shared->find(piece, cursor);
            if (at == std::string::npos) at = cursor;  // the wrapper only cuts, so this does not happen
            const std::size_t end = std::min(at + piece.size(), shared->size());
            Row row;
            row.spans.emplace_back(piece, style);
            row.sources.push_back(Source{shared, at, end, 0});
            rows.push_back(std::move(row));
            cursor = end;
        }
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    if (blank_after) rows.emplace_back();
    return rows;
}

}  // namespace qarv::ui::trust_folders_text
