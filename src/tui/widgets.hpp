// The widgets: `Paragraph`, `Block` and `Clear`. A widget is any type with
// `void render(Rect area, Buffer& buf) const`.
//
// Paragraph wrapping (when enabled), per line of the text, at width W:
// - The line is read as grapheme clusters (clusters with a control character
//   or no width are left out, as the buffer would drop them) and cut into
//   words and runs of breakable white space (space separators other than the
//   no-break spaces).
// - Words go on the current row with the white space before them while they
//   fit; a word that does not fit starts a new row, and the white space at that
//   break is dropped. A word wider than W starts a new row (when the current
//   one has content) and is broken at cluster boundaries into rows of at most
//   W columns; its last piece stays on the row the next words continue. A
//   cluster wider than W takes a row by itself.
// - White space at the start of the line is kept as written (and wraps like a
//   word) unless trimming is on, in which case it is dropped. White space at
//   the end of the line is kept as far as it fits on its row.
// - An empty line is one empty row.
// `line_count(width)` counts rows this same way (one row per line without
// wrapping), plus the block's rows, and is 0 for width 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::tui {

class Borders {
public:
    constexpr Borders() = default;
    constexpr bool contains(Borders b) const { return (bits_ & b.bits_) == b.bits_ && b.bits_ != 0; }
    constexpr Borders operator|(Borders b) const { return Borders(bits_ | b.bits_); }
    constexpr bool operator==(const Borders&) const = default;
    static const Borders NONE, TOP, RIGHT, BOTTOM, LEFT, ALL;

private:
    constexpr explicit Borders(unsigned bits) : bits_(static_cast<std::uint8_t>(bits)) {}
    std::uint8_t bits_ = 0;
};
inline constexpr Borders Borders::NONE = Borders(0u);
inline constexpr Borders Borders::TOP = Borders(1u);
inline constexpr Borders Borders::RIGHT = Borders(2u);
inline constexpr Borders Borders::BOTTOM = Borders(4u);
inline constexpr Borders Borders::LEFT = Borders(8u);
inline constexpr Borders Borders::ALL = Borders(15u);

// Plain: ┌ ┐ └ ┘ ─ │. Rounded: ╭ ╮ ╰ ╯ ─ │.
enum class BorderType { Plain, Rounded };

struct Padding {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    static constexpr Padding uniform(std::uint16_t n) { return {n, n, n, n}; }
    static constexpr Padding horizontal(std::uint16_t n) { return {n, n, 0, 0}; }
    static constexpr Padding vertical(std::uint16_t n) { return {0, 0, n, n}; }
};

// A frame around an area: borders, a title on the top row, a style laid over
// the whole area (its background fills it) and inner padding.
class Block {
public:
    Block& borders(Borders b) { borders_ = b; return *this; }
    Block& border_type(BorderType t) { type_ = t; return *this; }
    Block& border_style(Style s) { border_style_ = s; return *this; }
    Block& style(Style s) { style_ = s; return *this; }
    // Drawn on the top row from the first column inside the left border, in
    // the line's alignment; cut to the space between the side borders.
    Block& title(Line t) { title_ = std::move(t); return *this; }
    Block& padding(Padding p) { padding_ = p; return *this; }

    // The area inside borders, title row and padding.
    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buf) const;

    // Columns and rows the block takes from an area.
    std::uint16_t horizontal_space() const;
    std::uint16_t vertical_space() const;

private:
    Borders borders_;
    BorderType type_ = BorderType::Plain;
    Style border_style_;
    Style style_;
    std::optional<Line> title_;
    Padding padding_;
};

// Resets every cell of the area, so what is drawn next starts from blank.
struct Clear {
    void render(Rect area, Buffer& buf) const;
};

struct Wrap {
    bool trim = false;  // drop the white space that starts each line
};

class Paragraph {
public:
    explicit Paragraph(Text text) : text_(std::move(text)) {}
    Paragraph& block(Block b) { block_ = std::move(b); return *this; }
    Paragraph& style(Style s) { style_ = s; return *this; }
    Paragraph& wrap(Wrap w) { wrap_ = w; return *this; }
    Paragraph& alignment(Alignment a) { alignment_ = a; return *this; }
    // Rows scrolled out above the area.
    Paragraph& scroll(std::uint16_t rows) { scroll_ = rows; return *this; }

    void render(Rect area, Buffer& buf) const;
    // Rows the paragraph takes at this width, block included.
    std::size_t line_count(std::uint16_t width) const;

private:
    Text text_;
    std::optional<Block> block_;
    Style style_;
    std::optional<Wrap> wrap_;
    Alignment alignment_ = Alignment::Left;
    std::uint16_t scroll_ = 0;
};

}  // namespace qarv::tui
