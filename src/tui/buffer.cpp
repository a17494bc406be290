/*
 * Paints styled text into a grid of cells stored row by row, and works out which cells a terminal
 * must redraw to get from one grid to another. Text, spans and lines all end in set_stringn, which
 * keeps a wide symbol and the empty continuation cells to its right consistent. The diff relies on
 * that pairing: it reports the symbol's first cell and skips its continuations. Copying and
 * blanking move rows as raw bytes, but only where no symbol owns heap text.
 */
#include "tui/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "tui/unicode.hpp"

namespace qarv::tui {

namespace {

// The width a cell's symbol takes on screen (continuations: none).
int symbol_width(std::string_view s) {
    // Relies on control bytes having been kept out of cells, so one byte is one printable column.
    if (s.size() == 1) return 1;
    return grapheme_width(s);
}

bool any_on_heap(const Cell* cells, std::size_t n) {
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) found |= cells[i].sym.on_heap();
    return found;
}

// Cells without heap symbols are plain bytes: copied whole.
void copy_cells(Cell* to, const Cell* from, std::size_t n) {
    // Both sides matter: raw bytes over a heap symbol in `to` would leak its string, and raw bytes
    // from one in `from` would leave two cells deleting the same string.
    if (!any_on_heap(to, n) && !any_on_heap(from, n)) {
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Cell));
        return;
    }
    std::copy(from, from + n, to);
}

// Blank cells, as many as the widest row asked for so far.
const Cell* blank_row(std::size_t n) {
    // The row is shared by later calls on this thread, so it must stay unwritten, and a wider
    // request may move it.
    thread_local std::vector<Cell> row;
    if (row.size() < n) row.resize(n);
    return row.data();
}

void reset_cells(Cell* cells, std::size_t n) {
    // Only the target needs checking, since blank cells keep their single space inline.
    if (any_on_heap(cells, n)) {
        for (std::size_t i = 0; i < n; ++i) cells[i].reset();
        return;
    }
    std::memcpy(static_cast<void*>(cells), static_cast<const void*>(blank_row(n)), n * sizeof(Cell));
}

}  // namespace

Buffer& Buffer::operator=(const Buffer& other) {
    if (this == &other) return *this;
    area_ = other.area_;
    if (content_.size() != other.content_.size()) {
        content_ = other.content_;
        return *this;
    }
    // Going row by row confines the slower cell-by-cell copy to the rows that hold a heap symbol.
    // The minimum of 1 keeps the loop advancing at width 0.
    const std::size_t width = std::max<std::size_t>(area_.width, 1);
    for (std::size_t first = 0; first < content_.size(); first += width) {
        const std::size_t n = std::min(width, content_.size() - first);
        copy_cells(content_.data() + first, other.content_.data() + first, n);
    }
    return *this;
}

Cell& Cell::set_symbol(std::string_view s) {
    if (!has_control(s) && is_valid_utf8(s) && !s.empty()) {
        sym.assign(s);
        return *this;
    }
    std::string clean;
    for_each_grapheme(s, [&](std::string_view g) {
        if (!has_control(g)) clean += g;
    });
    // An empty symbol would turn the cell into a continuation, so a space stands in when nothing
    // is left.
    sym.assign(clean.empty() ? std::string(" ") : sanitize_utf8(clean));
    return *this;
}

Cell& Cell::set_style(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    if (style.underline_color) underline_color = *style.underline_color;
    // Subtraction comes last, so a modifier present in both sets ends up off.
    modifier = (modifier | style.add_modifier) - style.sub_modifier;
    return *this;
}

Style Cell::style() const {
    // All three colours come back as set but no modifier as removed, so laying this style over
    // another cell keeps the modifiers that cell already has.
    return Style{fg, bg, underline_color, modifier, Modifier()};
}

Buffer::Buffer(Rect area) : area_(area), content_(area.area()) {}

Buffer Buffer::filled(Rect area, const Cell& cell) {
    Buffer b;
    b.area_ = area;
    b.content_.assign(area.area(), cell);
    return b;
}

Cell* Buffer::cell(std::uint16_t x, std::uint16_t y) {
    if (!area_.contains({x, y})) return nullptr;
    return &content_[index(x, y)];
}

const Cell* Buffer::cell(std::uint16_t x, std::uint16_t y) const {
    if (!area_.contains({x, y})) return nullptr;
    return &content_[index(x, y)];
}

Position Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
    // Past this check right() - x is at least 1, so the limit below cannot wrap around.
    if (!area_.contains({x, y})) return {x, y};
    // With right() at 30 and x at 25 the limit is 5, even for a max_width of SIZE_MAX.
    std::size_t limit = std::min<std::size_t>(max_width, area_.right() - x);
    std::size_t row = index(area_.x, y);
    Cell* line = &content_[row] - area_.x;  // line[col] for area_.x <= col < right
    // Writing over the right half of a wide symbol blanks its left half.
    if (line[x].is_continuation()) {
        // Walks left over continuations to the first cell of the symbol, blanking each on the way.
        // The cell at x is left to the text or, if nothing gets written, to the clean-up loop at
        // the end.
        for (std::uint16_t hx = x; hx > area_.x;) {
            --hx;
            if (!line[hx].is_continuation()) {
                line[hx].sym.assign(" ");
                break;
            }
            line[hx].sym.assign(" ");
        }
    }
    std::size_t col = x;
    std::size_t end = x + limit;
    // The last cluster of more than one byte written, measured once for a run
    // of it (a rule is one symbol over and over).
    std::string_view repeated;
    int repeated_width = 0;
    while (!text.empty()) {
        std::size_t n = plain_grapheme_length(text);
        const bool plain = n != 0;  // split without the tables: valid UTF-8
        if (!plain) n = next_grapheme_length(text);
        std::string_view g = text.substr(0, n);
        text.remove_prefix(n);
        int w = 0;
        if (n == 1) {
            auto b = static_cast<unsigned char>(g[0]);
            if (b < 0x20 || b >= 0x7F) continue;  // control, DEL or a stray byte
            w = 1;
        } else if (g == repeated) {
            w = repeated_width;
        } else {
            if (has_control(g)) continue;
            w = grapheme_width(g);
            if (w == 0) continue;
            repeated = g;
            repeated_width = w;
        }
        // Stops rather than skips: with end at 30 and col at 29, a two-column cluster would reach
        // 31, so column 29 stays as it was and no later text is written.
        if (col + static_cast<std::size_t>(w) > end) break;
        Cell& head = line[col];
        if (n == 1) {
            head.sym.assign_byte(g[0]);
        } else if (plain || is_valid_utf8(g)) {
            head.sym.assign(g);
        } else {
            head.sym.assign(sanitize_utf8(g));
        }
        head.set_style(style);
        for (int i = 1; i < w; ++i) {
            Cell& cont = line[col + static_cast<std::size_t>(i)];
            // The empty symbol is what marks a continuation.
            cont.sym.assign({});
            cont.set_style(style);
        }
        col += static_cast<std::size_t>(w);
    }
    // A wide symbol whose left half was just overwritten loses its right half.
    for (std::size_t c = col; c < area_.right() && line[c].is_continuation(); ++c) {
        line[c].sym.assign(" ");
    }
    return {static_cast<std::uint16_t>(col), y};
}

Position Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width) {
    return set_stringn(x, y, span.content, max_width, span.style);
}

Position Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width) {
    std::size_t remaining = max_width;
    Position pos{x, y};
    for (const auto& span : line.spans) {
        if (remaining == 0) break;
        Position next = set_stringn(pos.x, y, span.content, remaining, line.style.patch(span.style));
        // The columns used are read off the returned position: of 10 remaining, a span that fills
        // 4 leaves 6. A wide cluster that does not fit ends only its own span, so a later narrow
        // one may still take the free column.
        remaining -= std::min<std::size_t>(remaining, next.x - pos.x);
        pos = next;
    }
    return pos;
}

void Buffer::set_style(Rect rect, const Style& style) {
    if (style == Style()) return;
    Rect r = area_.intersection(rect);
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        for (std::uint16_t x = r.x; x < r.right(); ++x) content_[index(x, y)].set_style(style);
    }
}

void Buffer::resize(Rect area) {
    area_ = area;
    // Old contents are dropped even when the area is unchanged, and pointers from cell() or a diff
    // must not be used afterwards.
    content_.assign(area.area(), Cell());
}

void Buffer::reset() {
    const std::size_t width = std::max<std::size_t>(area_.width, 1);
    for (std::size_t first = 0; first < content_.size(); first += width)
        reset_cells(content_.data() + first, std::min(width, content_.size() - first));
}

// The updates point into this buffer's cells, so they are good only until it is changed or
// destroyed.
std::vector<CellUpdate> Buffer::diff(const Buffer& previous) const {
    std::vector<CellUpdate> out;
    diff(previous, out);
    return out;
}

void Buffer::diff(const Buffer& previous, std::vector<CellUpdate>& out) const {
    diff_rows(previous, out, nullptr);
}

// `previous` must be another buffer than this one, or the reset would blank the cells the updates
// point to.
void Buffer::diff_and_reset(Buffer& previous, std::vector<CellUpdate>& out, std::span<const char> changed) const {
    diff_rows(previous, out, &previous, changed);
}

void Buffer::diff_rows(const Buffer& previous, std::vector<CellUpdate>& out, Buffer* reset,
                       std::span<const char> changed) const {
    out.clear();
    if (previous.area_ != area_) {
        // Nothing to compare against: everything is new.
        for (std::size_t i = 0; i < content_.size();) {
            const Cell& c = content_[i];
            // In an area at (2, 1) that is 10 wide, index 13 is column 2 + 3 = 5 and row 1 + 1 =
            // 2.
            auto x = static_cast<std::uint16_t>(area_.x + i % area_.width);
            auto y = static_cast<std::uint16_t>(area_.y + i / area_.width);
            out.push_back({x, y, &c});
            // Steps over the continuations of a wide symbol; the minimum of 1 keeps the loop
            // moving on a cell of no width.
            i += static_cast<std::size_t>(std::max(1, symbol_width(c.symbol())));
        }
        if (reset) reset->reset();
        return;
    }
    const std::uint16_t width = area_.width;
    const Cell* cur = content_.data();
    const Cell* prev = previous.content_.data();
    // Rows whose bytes are the same hold the same cells (a heap symbol's
    // pointer is never shared), so most rows of a quiet frame are one compare.
    // A row to reset is reset while it is still in the cache.
    const bool known = changed.size() == area_.height;
    for (std::size_t row = 0, rows = area_.height; row < rows; ++row) {
        const std::size_t first = row * width;
        const std::size_t end = first + width;
        // A zero flag is believed without a look at the cells, so flags must describe `previous`
        // as it is now; draw_frame clears them after scrolling it. A byte difference is only a
        // hint, since equal heap symbols have different pointers, and the cell comparison below
        // decides.
        if (known ? changed[row] != 0
                  : std::memcmp(static_cast<const void*>(cur + first), static_cast<const void*>(prev + first),
                                sizeof(Cell) * width) != 0) {
            const auto y = static_cast<std::uint16_t>(area_.y + row);
            for (std::size_t i = first; i < end; ++i) {
                if (cur[i] == prev[i] || cur[i].is_continuation()) continue;
                out.push_back({static_cast<std::uint16_t>(area_.x + (i - first)), y, &cur[i]});
            }
        }
        // Must follow the comparison, which still reads the old row. Unchanged rows are blanked
        // too, and the updates stay valid because they point into this buffer, not `previous`.
        if (reset) reset_cells(reset->content_.data() + first, width);
    }
}

}  // namespace qarv::tui
