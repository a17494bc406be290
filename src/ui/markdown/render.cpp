/*
 * Draws parsed Markdown blocks as terminal rows appended to `out`, so the order of calls is the
 * order on screen. `render_block` picks the drawing code by block type. Prose is wrapped into
 * index ranges, which are pushed as views of the row behind a prefix of padding, marker or bar;
 * code is cut at a fixed column instead and may sit in a coloured box. `render_list` walks nested
 * lists itself and hands an item's other child blocks back to `render_block`.
 */
#include "ui/markdown/render.hpp"

#include <algorithm>
#include <array>

#include "tui/unicode.hpp"
#include "ui/markdown/table.hpp"
#include "ui/markdown/wrap.hpp"
#include "ui/styled_text.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::render {
namespace {

using text::sat_sub;

// The result points into `row`, so `row` must outlive it; the piece's end is exclusive.
RowView piece_of(const Row& row, const text::Piece& p) {
    return RowView(row).subspan(p.begin, p.end - p.begin);
}

// The prefix repeats on continuation rows too, and `width` must already leave room for it.
void rows_with_prefix(const Row& row, std::size_t width, const std::vector<tui::Span>& prefix, Out& out) {
    for (const auto& p : text::wrap_pieces(row, width)) out.lines.push_row(prefix, piece_of(row, p));
}

void render_heading(const Heading& h, std::size_t width, const RenderOptions& o, Out& out) {
    const std::size_t avail = sat_sub(width, 2 * o.margin);
    for (const auto& p : text::wrap_pieces(h.text, avail)) {
        const auto r = piece_of(h.text, p);
        std::size_t left = o.margin;
        // Each wrapped row is centred by itself. With width 80 and margin 2, `avail` is 76, so a
        // 20-cell row starts at 2 + 56 / 2 = 30; an odd spare cell falls on the right.
        if (h.level == 1 && o.center_h1) left += sat_sub(avail, text::cell_width(r)) / 2;
        out.lines.push_row({text::pad(left)}, r);
    }
}

void render_quote(const Quote& q, std::size_t width, const RenderOptions& o, Out& out) {
    // The extra 2 is the bar and the space after it, which `rows_with_prefix` puts on every row.
    const std::size_t avail = sat_sub(width, 2 * o.margin + 2);
    const tui::Color bar = o.widget ? theme::md_widget_quote_bar() : theme::md_quote_bar();
    rows_with_prefix(q.text, avail,
                     {text::pad(o.margin), tui::Span("\xE2\x96\x8C", tui::Style{}.with_fg(bar)), tui::Span(" ")}, out);
}

void render_rule(std::size_t width, const RenderOptions& o, Out& out) {
    if (o.widget) {
        out.lines.push(tui::Line());
        return;
    }
    const std::size_t avail = sat_sub(width, 2 * o.margin);
    std::string dashes;
    // Each dash takes three bytes in UTF-8 but counts as one column here.
    dashes.reserve(avail * 3);
    for (std::size_t i = 0; i < avail; ++i) dashes += "\xE2\x94\x80";
    out.lines.push(text::pad_line({tui::Span(std::move(dashes), tui::Style{}.with_fg(theme::md_rule()))}, o.margin));
}

// The marker goes in front of the first wrapped row; later rows get blanks of the same width, so
// the item's text stays in one column.
void draw_item_rows(const Item& item, const std::string& marker, std::size_t indent, std::size_t width,
                    const RenderOptions& o, tui::Color marker_colour, Out& out) {
    const auto mw = static_cast<std::size_t>(tui::display_width(marker));
    const std::size_t wrap = sat_sub(sat_sub(sat_sub(width, mw), indent), 2 * o.margin);
    const auto rows = text::wrap_pieces(item.text, wrap);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<tui::Span> prefix{text::pad(o.margin), text::pad(indent)};
        if (i == 0) {
            prefix.emplace_back(marker, tui::Style{}.with_fg(marker_colour));
        } else {
            prefix.push_back(text::pad(mw));
        }
        out.lines.push_row(std::move(prefix), piece_of(item.text, rows[i]));
    }
}

}  // namespace

// One marker per item, all padded to the same width within a list, which lets `render_list` use
// the current item's marker width as the indent of its children. Without a start number, the
// bullet is chosen by depth and repeats after five levels.
std::vector<std::string> markers(const std::optional<std::uint64_t>& start, std::size_t count, std::size_t depth) {
    static constexpr std::array<const char*, 5> kBullets = {"\xE2\x80\xA2 ", "\xE2\x96\xAA ", "\xE2\x80\xA3 ",
                                                            "\xE2\xAD\x91 ", "\xE2\x97\xA6 "};
    std::vector<std::string> out;
    out.reserve(count);
    if (!start) {
        out.assign(count, kBullets[depth % kBullets.size()]);
        return out;
    }
    std::size_t longest = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // The number wraps like the unsigned counter it is.
        out.push_back(std::to_string(*start + k) + ".");
        // The last number need not be the longest, because the counter can wrap to 0, so every
        // marker is measured.
        longest = std::max(longest, out.back().size());
    }
    // A list of two starting at 9 has a longest marker of 3 characters, giving "9." two spaces and
    // "10." one, both 4 wide.
    for (auto& m : out) m.append(longest + 1 - m.size(), ' ');
    return out;
}

void render_list(const List& list, std::size_t depth, std::size_t indent, std::uint16_t width,
                 const RenderOptions& o, Out& out) {
    const tui::Color marker_colour = o.widget ? theme::md_widget_marker() : theme::foreground();
    // Nested lists are walked with an explicit stack, so depth costs no call stack.
    struct Level {
        // Borrowed from the caller's block tree, which must stay unchanged during the walk.
        const List* list;
        std::vector<std::string> markers;
        std::size_t depth;
        std::size_t indent;
        std::size_t item = 0;
        std::size_t block = 0;
        bool drawn = false;  // the current item's own rows are drawn
    };
    std::vector<Level> stack;
    stack.push_back(Level{&list, markers(list.start, list.items.size(), depth), depth, indent});
    while (!stack.empty()) {
        Level& l = stack.back();
        // An empty list ends here at once and draws nothing.
        if (l.item >= l.list->items.size()) {
            stack.pop_back();
            continue;
        }
        const Item& item = l.list->items[l.item];
        if (!l.drawn) {
            draw_item_rows(item, l.markers[l.item], l.indent, width, o, marker_colour, out);
            l.drawn = true;
        }
        if (l.block >= item.blocks.size()) {
            ++l.item;
            l.block = 0;
            l.drawn = false;
            continue;
        }
        // The index moves on before the block is handled, so that when a nested list is popped its
        // parent resumes at the following block.
        const Block& b = item.blocks[l.block++];
        if (const auto* nested = std::get_if<List>(&b.v)) {
            const std::size_t mw = static_cast<std::size_t>(tui::display_width(l.markers[l.item]));
            // From `kMaxIndentDepth` on, deeper lists keep their parent's indent, which stops
            // nesting from using up the whole width. The bullet still changes with depth.
            const std::size_t child_indent = l.depth + 1 < kMaxIndentDepth ? text::sat_add(l.indent, mw) : l.indent;
            Level child{nested, markers(nested->start, nested->items.size(), l.depth + 1), l.depth + 1, child_indent};
            // The push may move the stack's storage and leave `l` dangling, so the child is built
            // first and `l` is not used afterwards.
            stack.push_back(std::move(child));
        } else {
            // No indent is passed on, so such a block starts at the margin and has the full width.
            render_block(b, width, o, out);
        }
    }
}

namespace {

bool printable_ascii(const std::vector<tui::Span>& spans) {
    for (const auto& s : spans) {
        for (char c : s.content) {
            // Bytes above 0x7F are rejected whether `char` is signed (negative, so below 0x20) or
            // unsigned.
            if (c < 0x20 || c >= 0x7F) return false;
        }
    }
    return true;
}

// `styled_text::wrap_hard(line, width)` for a line of printable ASCII: one
// column a character, cut every max(width, 1) characters, spans of equal style
// merged and empty ones left out.
std::vector<tui::Line> wrap_ascii(const std::vector<tui::Span>& line, std::size_t width) {
    // A limit of 0 would open new rows forever without taking a character.
    const std::size_t limit = std::max<std::size_t>(width, 1);
    std::vector<tui::Line> rows(1);
    std::size_t used = 0;
    for (const auto& s : line) {
        std::string_view rest = s.content;
        while (!rest.empty()) {
            // A new row is opened only when more text is waiting, so with a limit of 4 "abcdef"
            // gives "abcd" and "ef", while "abcd" gives one row and no empty one after it.
            if (used == limit) {
                rows.emplace_back();
                used = 0;
            }
            const std::size_t take = std::min(rest.size(), limit - used);
            auto& spans = rows.back().spans;
            if (!spans.empty() && spans.back().style == s.style) {
                spans.back().content.append(rest.substr(0, take));
            } else {
                spans.emplace_back(std::string(rest.substr(0, take)), s.style);
            }
            used += take;
            rest.remove_prefix(take);
        }
    }
    return rows;
}

}  // namespace

void render_code(const Code& code, std::uint16_t width, const RenderOptions& o, Out& out) {
    const std::size_t avail = sat_sub(width, 2 * o.margin);
    std::size_t side = 0;
    std::optional<tui::Color> box;
    if (o.widget) {
        side = theme::is_ansi() ? 0 : 2;
        box = theme::md_widget_fence_bg();
    }
    // With width 80, margin 2 and side 2, `avail` is 76 and `inner` 72.
    const std::size_t inner = sat_sub(avail, 2 * side);
    const tui::Style box_style = box ? tui::Style{}.with_bg(*box) : tui::Style{};
    auto box_row = [&] { out.lines.push(text::pad_line({tui::Span(std::string(avail, ' '), box_style)}, o.margin)); };
    if (o.widget) box_row();
    for (const auto& line : code.lines) {
        const bool ascii = printable_ascii(line);
        // A line with no spans passes both tests and counts as blank.
        if (ascii ? std::all_of(line.begin(), line.end(),
                                [](const tui::Span& s) { return s.content.find_first_not_of(' ') == std::string::npos; })
                  : text::is_blank(line)) {
            out.lines.push(tui::Line());
            continue;
        }
        for (auto& row : ascii ? wrap_ascii(line, inner) : styled_text::wrap_hard(line, inner)) {
            std::vector<tui::Span> spans;
            if (side > 0) spans.emplace_back(std::string(side, ' '), box_style);
            std::size_t w = side;
            for (auto& s : row.spans) {
                w += static_cast<std::size_t>(s.width());
                // The box colour replaces the span's own background; the rest of its style is
                // kept.
                if (box) s.style.bg = *box;
                spans.push_back(std::move(s));
            }
            // Fills the row to the box's right edge, side padding included: 10 cells of code make
            // `w` 12, leaving 64 of 76.
            if (o.widget) spans.emplace_back(std::string(sat_sub(avail, w), ' '), box_style);
            out.lines.push(text::pad_line(std::move(spans), o.margin));
        }
    }
    if (o.widget) box_row();
}

// `text` must be ASCII, since a piece's offsets are used as byte positions. The rows have the same
// margin and wrapping width as a `Paragraph` in `render_block`.
void render_plain_paragraph(std::string_view text, const tui::Style& style, std::uint16_t width,
                            const RenderOptions& o, Out& out) {
    // Kept between calls on a thread so that its storage is reused.
    thread_local std::vector<text::Piece> pieces;
    pieces.clear();
    text::wrap_ascii_into(text, sat_sub(width, 2 * o.margin), pieces);
    for (const auto& p : pieces) {
        tui::Line line(std::vector<tui::Span>{text::pad(o.margin)});
        // An empty piece still gives a row, holding just the margin.
        if (p.end > p.begin) {
            // Built as merging a row of characters builds it.
            line.spans.reserve(2);
            std::string content;
            content.resize(p.end - p.begin);
            text.copy(content.data(), p.end - p.begin, p.begin);
            line.spans.emplace_back(std::move(content), style);
        }
        out.lines.push(std::move(line));
    }
}

// A block type without a branch here would compile and draw nothing, so a new one needs its own.
void render_block(const Block& block, std::uint16_t width, const RenderOptions& o, Out& out) {
    std::visit(
        [&](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Heading>) {
                render_heading(b, width, o, out);
            } else if constexpr (std::is_same_v<T, Paragraph>) {
                rows_with_prefix(b.text, sat_sub(width, 2 * o.margin), {text::pad(o.margin)}, out);
            } else if constexpr (std::is_same_v<T, Quote>) {
                render_quote(b, width, o, out);
            } else if constexpr (std::is_same_v<T, Rule>) {
                render_rule(width, o, out);
            } else if constexpr (std::is_same_v<T, Code>) {
                render_code(b, width, o, out);
            } else if constexpr (std::is_same_v<T, List>) {
                render_list(b, 0, 0, width, o, out);
            } else if constexpr (std::is_same_v<T, Table>) {
                table::render_table(b.header, b.rows, width, o.margin, out);
                // Tables inside list items are counted too, as `render_list` sends them through
                // here.
                ++out.tables;
            }
        },
        block.v);
}

}  // namespace qarv::ui::markdown::render
