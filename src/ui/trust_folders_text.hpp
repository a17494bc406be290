// The trust dialog's rows: styled spans painted left to right, and the
// selectable pieces of text behind them. A wrapped paragraph shares one text
// among its rows, so a copy over several of its rows gives the paragraph as
// written.
//
//   auto rows = block("a long paragraph", 20, style, true);   // wrapped, blank row after
//   Row::text({{"Title", bold}});  Row::widgets(spans);  Row::decoration(spans);
//   std::uint16_t x = Row::left(row, width, left);           // centred start column
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::ui::trust_folders_text {

struct Source {
    std::shared_ptr<const std::string> text;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t column = 0;  // display column of the piece's first cell within its row

    std::string_view piece() const { return std::string_view(*text).substr(start, end - start); }
    // The byte range [first, second) of the graphemes whose cells overlap the
    // columns first..last (inclusive, counted like `column`).
    static std::pair<std::size_t, std::size_t> selected(const Source& source, std::size_t first, std::size_t last);
};

struct Row {
    std::vector<tui::Span> spans;
    std::vector<Source> sources;

    // One source over all the spans' text.
    static Row text(std::vector<tui::Span> spans);
    // One source per span that is not blank.
    static Row widgets(std::vector<tui::Span> spans);
    // No source: nothing to copy.
    static Row decoration(std::vector<tui::Span> spans);

    std::size_t width() const;
    // left + (width - the row's display width) / 2, never left of `left`.
    static std::uint32_t left(const Row& row, std::size_t width, std::uint32_t left);
};

// `text` split at line feeds (a carriage return before one dropped) and each
// line wrapped to `width`; every row has one span in `style` and one source in
// the shared text. An empty row follows when `blank_after`.
std::vector<Row> block(std::string_view text, std::size_t width, tui::Style style, bool blank_after);

bool is_blank(std::string_view text);

}  // namespace qarv::ui::trust_folders_text
