// The cell buffer every frame is painted into.
//
// A `Cell` holds one grapheme cluster and its resolved look. A symbol wider
// than one column sits in its first cell; the cells it covers to the right are
// continuation cells (empty symbol) that drawing skips. Text written into a
// buffer is split into grapheme clusters and cut at the area's right edge (a
// wide cluster that does not fit whole is left out). A cluster that holds a
// control character (C0, DEL or C1) or has no width is dropped, and invalid
// UTF-8 becomes U+FFFD, so text from outside can never reach the terminal as an
// escape sequence.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/detail/symbol.hpp"
#include "tui/layout.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::tui {

using detail::Symbol;

struct Cell {
    Symbol sym;
    Color fg;
    Color bg;
    Color underline_color;
    Modifier modifier;

    // Sets the symbol with any control characters left out (a blank when
    // nothing remains). For text, prefer Buffer::set_string.
    Cell& set_symbol(std::string_view s);
    std::string_view symbol() const { return sym.view(); }
    // Lays `style` over the cell's look.
    Cell& set_style(const Style& style);
    Style style() const;
    void reset() {
        sym.set_blank();
        fg = bg = underline_color = Color();
        modifier = Modifier();
    }
    bool is_continuation() const { return sym.empty(); }
    bool operator==(const Cell& o) const {
        // Equal symbols have equal bytes except long (heap) ones.
        if (std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&o), sizeof(Cell)) == 0) {
            return true;
        }
        if (!sym.on_heap() || !o.sym.on_heap()) return false;
        return sym == o.sym && fg == o.fg && bg == o.bg && underline_color == o.underline_color &&
               modifier == o.modifier;
    }
};

// Cells compare by their bytes first, so they must have no padding.
static_assert(sizeof(Cell) == sizeof(Symbol) + 3 * sizeof(Color) + sizeof(Modifier));

// One cell of a frame that differs from the previous frame.
struct CellUpdate {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    const Cell* cell = nullptr;
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);
    Buffer(const Buffer&) = default;
    Buffer(Buffer&&) noexcept = default;
    // Copies rows without long (heap) symbols as plain bytes.
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&&) noexcept = default;
    static Buffer filled(Rect area, const Cell& cell);

    const Rect& area() const { return area_; }
    const std::vector<Cell>& content() const { return content_; }
    // The cell at a position, or null outside the area.
    Cell* cell(std::uint16_t x, std::uint16_t y);
    const Cell* cell(std::uint16_t x, std::uint16_t y) const;
    Cell* cell(Position p) { return cell(p.x, p.y); }
    const Cell* cell(Position p) const { return cell(p.x, p.y); }

    // Writes text from (x, y) to the area's right edge; returns the position
    // after the last written column.
    Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style);
    // The same, writing at most `max_width` columns.
    Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                         const Style& style);
    Position set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width);
    // Writes the spans of a line, each in the line's style patched with its own.
    Position set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);
    // Lays `style` over every cell of the part of `rect` inside the area.
    void set_style(Rect rect, const Style& style);

    // Blank cells over a new area.
    void resize(Rect area);
    // Every cell blank again.
    void reset();

    // The cells of this buffer that differ from `previous` (same area), in
    // row-major order. The continuation cells of a wide symbol are left out
    // (drawing the symbol covers them); a cell that was covered by a wide
    // symbol before and no longer is differs from its old continuation and is
    // included, so the terminal's leftover half is overwritten. Cell::set_symbol
    // is for one-column symbols: wide text goes through set_string, which keeps
    // the continuation cells that this relies on.
    std::vector<CellUpdate> diff(const Buffer& previous) const;
    void diff(const Buffer& previous, std::vector<CellUpdate>& out) const;
    // The same, leaving every cell of `previous` blank (as by reset) in the
    // same pass: the drawing terminal's next canvas.
    // `changed`, when it has one entry a row, says already which rows differ
    // at all (nonzero) and spares comparing the others again.
    void diff_and_reset(Buffer& previous, std::vector<CellUpdate>& out, std::span<const char> changed = {}) const;

private:
    void diff_rows(const Buffer& previous, std::vector<CellUpdate>& out, Buffer* reset,
                   std::span<const char> changed = {}) const;
    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + (x - area_.x);
    }

    Rect area_;
    std::vector<Cell> content_;
};

}  // namespace qarv::tui
