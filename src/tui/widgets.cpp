/*
 * Draws frames, blank areas and styled text into a cell buffer, clipping each area to the buffer
 * first. Text takes three steps per line: glyphs_of splits the spans into measured clusters,
 * wrap_rows groups them into index ranges, and place_glyphs writes those ranges to cells.
 * Paragraph::line_count shares the first two steps with Paragraph::render, so a change to
 * splitting or wrapping reaches counting and drawing together. The glyph and row vectors are
 * scratch space refilled for each line.
 */
#include "tui/widgets.hpp"

#include <algorithm>
#include <vector>

#include <utf8proc.h>

#include "tui/unicode.hpp"

namespace qarv::tui {

// ---- Block ----

namespace {

// Block::render puts each string into a single cell, so each must be one symbol, one column wide.
struct BorderSet {
    const char* top_left;
    const char* top_right;
    const char* bottom_left;
    const char* bottom_right;
    const char* horizontal;
    const char* vertical;
};

constexpr BorderSet kPlain{"┌", "┐", "└", "┘", "─", "│"};
constexpr BorderSet kRounded{"╭", "╮", "╰", "╯", "─", "│"};

}  // namespace

// Summed in a wider type and capped, so huge paddings give 65535 instead of wrapping to a small
// number. Padding 1 on both sides plus both side borders gives 4.
std::uint16_t Block::horizontal_space() const {
    unsigned n = padding_.left + padding_.right;
    if (borders_.contains(Borders::LEFT)) ++n;
    if (borders_.contains(Borders::RIGHT)) ++n;
    return static_cast<std::uint16_t>(std::min(n, 65535u));
}

std::uint16_t Block::vertical_space() const {
    unsigned n = padding_.top + padding_.bottom;
    // A top border and a title share one row, so having both still counts 1. inner() applies the
    // same test; if the two differed, line_count would disagree with the rows left for text.
    if (borders_.contains(Borders::TOP) || title_) ++n;
    if (borders_.contains(Borders::BOTTOM)) ++n;
    return static_cast<std::uint16_t>(std::min(n, 65535u));
}

Rect Block::inner(Rect area) const {
    std::uint16_t l = borders_.contains(Borders::LEFT) ? 1 : 0;
    std::uint16_t r = borders_.contains(Borders::RIGHT) ? 1 : 0;
    std::uint16_t t = (borders_.contains(Borders::TOP) || title_) ? 1 : 0;
    std::uint16_t b = borders_.contains(Borders::BOTTOM) ? 1 : 0;
    Rect in = area.inset(l, t, r, b);
    return in.inset(padding_.left, padding_.top, padding_.right, padding_.bottom);
}

void Block::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (area.is_empty()) return;
    buf.set_style(area, style_);
    const BorderSet& set = type_ == BorderType::Rounded ? kRounded : kPlain;
    bool top = borders_.contains(Borders::TOP);
    bool bottom = borders_.contains(Borders::BOTTOM);
    bool left = borders_.contains(Borders::LEFT);
    bool right = borders_.contains(Borders::RIGHT);
    auto put = [&](std::uint16_t x, std::uint16_t y, const char* sym) {
        if (Cell* c = buf.cell(x, y)) {
            c->set_symbol(sym);
            c->set_style(border_style_);
        }
    };
    // The empty check above keeps right() and bottom() at 1 or more, so neither subtraction goes
    // below zero.
    std::uint16_t last_x = static_cast<std::uint16_t>(area.right() - 1);
    std::uint16_t last_y = static_cast<std::uint16_t>(area.bottom() - 1);
    if (left) {
        for (std::uint16_t y = area.y; y < area.bottom(); ++y) put(area.x, y, set.vertical);
    }
    if (right) {
        for (std::uint16_t y = area.y; y < area.bottom(); ++y) put(last_x, y, set.vertical);
    }
    if (top) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) put(x, area.y, set.horizontal);
    }
    if (bottom) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) put(x, last_y, set.horizontal);
    }
    // Corners go in after the edges because they replace edge symbols already written to the same
    // cells.
    if (top && left) put(area.x, area.y, set.top_left);
    if (top && right) put(last_x, area.y, set.top_right);
    if (bottom && left) put(area.x, last_y, set.bottom_left);
    if (bottom && right) put(last_x, last_y, set.bottom_right);
    if (title_) {
        unsigned x0 = area.x + (left ? 1u : 0u);
        // The right border is subtracted only when the width is above 1: a one-column area with
        // both side borders gives 1 - 1 - 0 = 0 and no title, where subtracting both would wrap
        // the unsigned value.
        unsigned room = area.width - (left ? 1u : 0u) - (right && area.width > 1 ? 1u : 0u);
        if (room > 0) {
            unsigned w = static_cast<unsigned>(title_->width());
            unsigned offset = 0;
            // Room 8 and title width 5 give offset 1 when centred and 3 when right-aligned. A
            // wider title starts at offset 0 and is limited by room.
            if (w < room) {
                auto align = title_->alignment.value_or(Alignment::Left);
                if (align == Alignment::Center) offset = (room - w) / 2;
                if (align == Alignment::Right) offset = room - w;
            }
            buf.set_line(static_cast<std::uint16_t>(x0 + offset), area.y, *title_, room - offset);
        }
    }
}

// ---- Clear ----

void Clear::render(Rect area, Buffer& buf) const {
    Rect r = area.intersection(buf.area());
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        // The pointer from cell() is used without a null test because clipping keeps x and y
        // within the buffer.
        for (std::uint16_t x = r.x; x < r.right(); ++x) buf.cell(x, y)->reset();
    }
}

// ---- Paragraph ----

namespace {

// One drawable grapheme of a line.
struct Glyph {
    // A view into the span's text, so the line must outlive its glyphs.
    std::string_view text;
    std::uint16_t span = 0;   // index of the span it came from
    std::uint8_t width = 0;
    bool space = false;       // breakable white space
};

// A half-open range [begin, end) of glyph indices. White space dropped at a break is in neither
// the range nor the width.
struct RowRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    unsigned width = 0;
};

bool is_breakable_space(std::string_view g) {
    if (g.size() == 1) return g[0] == ' ';
    std::size_t n = 0;
    char32_t c = decode_utf8(g, n);
    // These belong to category Zs too, so they must be ruled out before the category test below.
    if (c == 0xA0 || c == 0x2007 || c == 0x202F) return false;  // no-break spaces
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

void glyphs_of(const Line& line, std::vector<Glyph>& out) {
    out.clear();
    for (std::size_t s = 0; s < line.spans.size(); ++s) {
        for_each_grapheme(line.spans[s].content, [&](std::string_view g) {
            int w = 1;
            // Single bytes need no measuring: printable ASCII is one column, while control bytes,
            // DEL and stray bytes from 0x80 up are dropped.
            if (g.size() == 1) {
                auto b = static_cast<unsigned char>(g[0]);
                if (b < 0x20 || b >= 0x7F) return;
            } else {
                if (has_control(g)) return;
                w = grapheme_width(g);
                if (w == 0) return;
            }
            out.push_back({g, static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(w),
                           is_breakable_space(g)});
        });
    }
}

// Writes the glyphs [a, b) of one span from column x, as Buffer::set_stringn
// would write their text (the glyphs are already split and measured): stops
// before a glyph that would cross `right`. Returns the column after the last
// glyph written.
unsigned place_glyphs(Buffer& buf, unsigned x, std::uint16_t y, const std::vector<Glyph>& gs, std::size_t a,
                      std::size_t b, unsigned right, const Style& style) {
    const Rect area = buf.area();
    // Relies on the cells of a row being contiguous. The caller must pass x below area.right(), as
    // line[x] is read before any bound is tested.
    Cell* line = buf.cell(area.x, y) - area.x;  // line[col] for area.x <= col < area.right()
    // Writing over the right half of a wide symbol blanks its left half.
    if (line[x].is_continuation()) {
        // Steps left until a cell that is not a continuation, since a symbol wider than two
        // columns has several continuation cells.
        for (unsigned hx = x; hx > area.x;) {
            --hx;
            const bool head = !line[hx].is_continuation();
            line[hx].sym.set_blank();
            if (head) break;
        }
    }
    unsigned col = x;
    for (std::size_t i = a; i < b; ++i) {
        const Glyph& g = gs[i];
        // With right at 10, a two-column glyph at column 9 would end at 11, so it is left out and
        // 9 is returned, which tells the caller the piece was cut.
        if (col + g.width > right) break;
        Cell& head = line[col];
        if (g.text.size() == 1) {
            head.sym.assign_byte(g.text[0]);
        } else if (is_valid_utf8(g.text)) {
            head.sym.assign(g.text);
        } else {
            head.sym.assign(sanitize_utf8(g.text));
        }
        head.set_style(style);
        // The other columns of a wide glyph hold an empty symbol but take the same style, so its
        // background covers the full width.
        for (unsigned k = 1; k < g.width; ++k) {
            Cell& cont = line[col + k];
            cont.sym.assign({});
            cont.set_style(style);
        }
        col += g.width;
    }
    // A wide symbol whose left half was just overwritten loses its right half.
    for (unsigned c = col; c < area.right() && line[c].is_continuation(); ++c) line[c].sym.set_blank();
    return col;
}

// Breaks one line's glyphs into rows of at most `width` columns (see the
// header for the rule).
void wrap_rows(const std::vector<Glyph>& gs, unsigned width, bool trim, std::vector<RowRange>& rows) {
    rows.clear();
    const std::size_t n = gs.size();
    std::size_t i = 0;
    if (trim) {
        while (i < n && gs[i].space) ++i;
    }
    RowRange row{i, i, 0};
    auto finish = [&](std::size_t next) {
        rows.push_back(row);
        row = RowRange{next, next, 0};
    };
    auto place = [&](std::size_t m) {
        // The test for content lets a cluster wider than the row still be placed; without it, a
        // two-column cluster at width 1 would leave an empty row before it.
        if (row.end > row.begin && row.width + gs[m].width > width) finish(m);
        row.end = m + 1;
        row.width += gs[m].width;
    };
    auto run_end = [&](std::size_t from, bool space, unsigned& w) {
        w = 0;
        std::size_t k = from;
        while (k < n && gs[k].space == space) w += gs[k++].width;
        return k;
    };
    while (i < n) {
        unsigned run_w = 0;
        if (gs[i].space) {
            std::size_t j = run_end(i, true, run_w);
            bool empty = row.end == row.begin;
            if (empty && rows.empty()) {
                for (std::size_t m = i; m < j; ++m) place(m);  // leading white space, kept
            } else if (empty) {
                row = RowRange{j, j, 0};  // white space at a break
            } else if (j == n) {
                // Glyphs that do not fit are dropped, so trailing white space never opens a row of
                // its own.
                for (std::size_t m = i; m < j && row.width + gs[m].width <= width; ++m) {
                    row.end = m + 1;
                    row.width += gs[m].width;
                }
            } else {
                unsigned word_w = 0;
                std::size_t k = run_end(j, false, word_w);
                // White space and the word after it are judged together. At width 10, "hello
                // world" needs 5 + 1 + 5 = 11, so the row ends after "hello" and the next begins
                // at "world".
                if (row.width + run_w + word_w <= width) {
                    row.end = k;
                    row.width += run_w + word_w;
                    i = k;
                    continue;
                }
                finish(j);
            }
            i = j;
            continue;
        }
        std::size_t k = run_end(i, false, run_w);
        // The row has content here only after leading white space, since later words are taken
        // together with the space before them. Two leading spaces and a 9-column word at width 10
        // make 11, so the spaces keep a row to themselves.
        if (row.end > row.begin) {
            if (row.width + run_w <= width) {
                row.end = k;
                row.width += run_w;
                i = k;
                continue;
            }
            finish(i);
        }
        if (run_w <= width) {
            row = RowRange{i, k, run_w};
        } else {
            // A 12-column ASCII word at width 5 gives rows of 5, 5 and 2. The last one stays open,
            // so following words can join it.
            for (std::size_t m = i; m < k; ++m) place(m);
        }
        i = k;
    }
    // The open row still has to be stored. A line with no glyphs, or one trimmed to nothing, gives
    // one empty row through the second test.
    if (row.end > row.begin || rows.empty()) rows.push_back(row);
}

}  // namespace

std::size_t Paragraph::line_count(std::uint16_t width) const {
    if (width == 0) return 0;
    std::size_t extra = block_ ? block_->vertical_space() : 0;
    unsigned inner = width;
    // Compared before subtracting, so a block that takes the full width or more leaves 0.
    if (block_) inner = width > block_->horizontal_space() ? width - block_->horizontal_space() : 0;
    if (!wrap_) return text_.lines.size() + extra;
    if (inner == 0) return text_.lines.size() + extra;
    std::vector<Glyph> gs;
    std::vector<RowRange> rows;
    std::size_t total = 0;
    for (const auto& line : text_.lines) {
        glyphs_of(line, gs);
        wrap_rows(gs, inner, wrap_->trim, rows);
        total += rows.size();
    }
    return total + extra;
}

void Paragraph::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (area.is_empty()) return;
    buf.set_style(area, style_);
    Rect inner = area;
    if (block_) {
        block_->render(area, buf);
        // Computed from the clipped area, the same one the frame was drawn in, so text and frame
        // stay aligned.
        inner = block_->inner(area);
    }
    if (inner.is_empty()) return;
    std::vector<Glyph> gs;
    std::vector<RowRange> rows;
    std::size_t skip = scroll_;
    std::uint16_t y = inner.y;
    for (const auto& line : text_.lines) {
        if (y >= inner.bottom()) break;
        glyphs_of(line, gs);
        if (wrap_) {
            wrap_rows(gs, inner.width, wrap_->trim, rows);
        } else {
            // Without wrapping the whole line is one row. If it is wider than the area it starts
            // at offset 0 and is cut at the right edge.
            unsigned w = 0;
            for (const auto& g : gs) w += g.width;
            rows.assign(1, RowRange{0, gs.size(), w});
        }
        // Styles are patched from text to line to span. Alignment is looked up the other way: the
        // line's own, then the text's, then the widget's.
        Style line_style = text_.style.patch(line.style);
        Alignment align = line.alignment.value_or(text_.alignment.value_or(alignment_));
        for (const auto& row : rows) {
            // Scrolling counts rows after wrapping, so a scroll of 2 on a first line of 5 rows
            // starts at its third row.
            if (skip > 0) {
                --skip;
                continue;
            }
            if (y >= inner.bottom()) break;
            unsigned offset = 0;
            if (row.width < inner.width) {
                if (align == Alignment::Center) offset = (inner.width - row.width) / 2;
                if (align == Alignment::Right) offset = inner.width - row.width;
            }
            unsigned x = inner.x + offset;
            // Consecutive glyphs of one span are one piece of its text.
            for (std::size_t a = row.begin; a < row.end && x < inner.right();) {
                std::size_t b = a;
                unsigned w = 0;
                while (b < row.end && gs[b].span == gs[a].span) w += gs[b++].width;
                Style st = line_style.patch(line.spans[gs[a].span].style);
                unsigned end = place_glyphs(buf, x, y, gs, a, b, inner.right(), st);
                // Ending the row here keeps a narrow glyph of the next span from filling the
                // column a cut wide glyph left free.
                if (end < x + w) break;  // cut at the right edge
                x = end;
                a = b;
            }
            ++y;
        }
    }
}

}  // namespace qarv::tui
