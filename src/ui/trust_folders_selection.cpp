/*
 * Maps selected screen cells back to the bytes of the dialog's source texts. The layout is built
 * again from the region's width and the dialog's stored scroll and body limit, so the dialog must
 * still be as the last draw left it. Each span is matched to a row, its columns are made relative
 * to the row's centred text, and the overlapped sources give pieces, which are then merged into
 * runs.
 */
#include "ui/trust_folders_selection.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "ui/trust_folders_layout.hpp"

namespace qarv::ui::trust_folders_selection {

namespace {

using trust_folders_text::Row;
using trust_folders_text::Source;

// The pointer borrows a string owned by the layout's rows and also serves as the text's identity:
// equal wording in two strings still counts as two texts. The range is half-open, in bytes.
struct Piece {
    const std::string* text = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
};

std::size_t piece_width(const Source& source) {
    return static_cast<std::size_t>(std::max(tui::display_width(source.piece()), 0));
}

}  // namespace

std::string extract(const qarv::trust_folders::TrustFolders& dialog, const ui::selection::region::Region& region,
                    const std::vector<ui::selection::Span>& spans) {
    if (!dialog.details || region.area.width == 0) return {};
    const std::size_t C = region.area.width;
    const auto layout = trust_folders_layout::build(dialog, C, dialog.body_limit);
    // The painted rows start one row below the text rectangle's top; as many
    // as the box holds (its height less the borders and the two blank rows).
    const std::size_t T = std::size_t{region.area.y} + 1;
    const std::size_t L = region.area.x;
    // Must equal the painter's row count. The area's height already excludes the borders, so only
    // the two blank rows come off.
    const std::size_t painted = std::min<std::size_t>(region.area.height >= 2 ? region.area.height - 2u : 0,
                                                      layout.rows.size());

    std::vector<ui::selection::Span> ordered = spans;
    // Merging needs the pieces in reading order, whatever order the spans arrive in.
    std::sort(ordered.begin(), ordered.end(), [](const ui::selection::Span& a, const ui::selection::Span& b) {
        return a.row != b.row ? a.row < b.row : a.first < b.first;
    });
    std::vector<Piece> pieces;
    for (const auto& span : ordered) {
        if (span.row < T || span.row - T >= painted || span.last < span.first) continue;
        const std::size_t i = span.row - T;
        const Row& row = layout.rows[i];
        const std::size_t width = i < layout.scroll_rows ? layout.text_width : C;
        const std::size_t start = Row::left(row, width, static_cast<std::uint32_t>(L));
        // A span that ends left of the text has nothing to copy, and the unsigned subtraction for
        // last would wrap.
        if (span.last < start) continue;
        const std::size_t first = span.first > start ? span.first - start : 0;
        const std::size_t last = span.last - start;
        for (const Source& source : row.sources) {
            const std::size_t w = piece_width(source);
            // The zero width is tested first because w - 1 would wrap.
            if (w == 0 || source.column > last || source.column + w - 1 < first) continue;
            const auto [from, to] = Source::selected(source, first, last);
            if (from < to) pieces.push_back({source.text.get(), from, to});
        }
    }

    std::string out;
    bool any = false;
    // Bytes between two pieces of a run are copied as well, which restores what wrapping cut out:
    // pieces [0, 5) and [6, 10) of "alpha beta" give the whole text, space included. A piece of
    // another text, or one starting before the run's end, begins a new line.
    for (std::size_t k = 0; k < pieces.size();) {
        // A run of pieces of one text, each after the one before.
        std::size_t j = k + 1;
        std::size_t end = pieces[k].end;
        while (j < pieces.size() && pieces[j].text == pieces[k].text && pieces[j].start >= end) end = pieces[j++].end;
        if (any) out += '\n';
        out.append(*pieces[k].text, pieces[k].start, end - pieces[k].start);
        any = true;
        k = j;
    }
    return out;
}

}  // namespace qarv::ui::trust_folders_selection
