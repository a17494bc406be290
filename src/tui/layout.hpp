// Rectangles and the constraint layout.
//
// `Layout` splits a rectangle along one direction into segments, one per
// constraint, placed one after another from the area's start with no margin
// and no spacing. The sizes are found in two steps.
//
// 1. Each segment starts at its wanted size: Length(n), Min(n) and Max(n) want
//    n; Percentage(p) wants floor(total * min(p, 100) / 100); Ratio(a, b) wants
//    floor(total * a / b) (0 when b is 0), at most the total; Fill(w) wants 0.
// 2. When the wanted sizes add up to more than the area, the excess is taken
//    away by priority, weakest first: Fill, Ratio, Percentage, Length, Max and
//    last Min. Within one priority the segments are shrunk from the last to
//    the first, so with only fixed sizes the result is the same as laying the
//    segments out in order and cutting them at the area's end.
//    When they add up to less, the free space goes to the Fill segments in
//    proportion to their weights (the cells left over by rounding one each,
//    first segment first; when every weight is 0 they share equally). Without
//    a Fill segment it goes to the Min segments in equal shares (left-over cells
//    first segment first). Without either it stays unused after the last
//    segment. Length, Max, Percentage and Ratio segments never grow.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qarv::tui {

struct Position {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    constexpr Rect() = default;
    // The size is cut so that the rectangle ends by column and row 65535.
    constexpr Rect(std::uint16_t x_, std::uint16_t y_, std::uint16_t w, std::uint16_t h)
        : x(x_), y(y_),
          width(static_cast<std::uint16_t>(std::min<unsigned>(w, 65535u - x_))),
          height(static_cast<std::uint16_t>(std::min<unsigned>(h, 65535u - y_))) {}

    constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
    constexpr bool is_empty() const { return width == 0 || height == 0; }
    constexpr std::uint16_t left() const { return x; }
    constexpr std::uint16_t top() const { return y; }
    constexpr std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    constexpr std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
    constexpr bool contains(Position p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }
    // The common part of both rectangles (empty, at the clamped origin, when none).
    Rect intersection(const Rect& o) const;
    // Shrinks by the given amounts on each side; what does not fit leaves an
    // empty rectangle at the inset origin (clamped to this rectangle).
    Rect inset(std::uint16_t left, std::uint16_t top, std::uint16_t right_, std::uint16_t bottom_) const;
    bool operator==(const Rect&) const = default;
};

struct Constraint {
    enum class Kind : std::uint8_t { Min, Max, Length, Percentage, Ratio, Fill };
    Kind kind = Kind::Length;
    std::uint32_t a = 0;
    std::uint32_t b = 0;  // the ratio's denominator

    bool operator==(const Constraint&) const = default;
};

constexpr Constraint Length(std::uint16_t n) { return {Constraint::Kind::Length, n, 0}; }
constexpr Constraint Min(std::uint16_t n) { return {Constraint::Kind::Min, n, 0}; }
constexpr Constraint Max(std::uint16_t n) { return {Constraint::Kind::Max, n, 0}; }
constexpr Constraint Percentage(std::uint16_t p) { return {Constraint::Kind::Percentage, p, 0}; }
constexpr Constraint Ratio(std::uint32_t num, std::uint32_t den) { return {Constraint::Kind::Ratio, num, den}; }
constexpr Constraint Fill(std::uint16_t weight) { return {Constraint::Kind::Fill, weight, 0}; }

enum class Direction { Horizontal, Vertical };

class Layout {
public:
    Layout(Direction direction, std::vector<Constraint> constraints)
        : direction_(direction), constraints_(std::move(constraints)) {}
    static Layout vertical(std::vector<Constraint> c) { return Layout(Direction::Vertical, std::move(c)); }
    static Layout horizontal(std::vector<Constraint> c) { return Layout(Direction::Horizontal, std::move(c)); }

    std::vector<Rect> split(Rect area) const;

    // The same as split, for a known number of segments (structured bindings).
    template <std::size_t N>
    std::array<Rect, N> areas(Rect area) const {
        auto v = split(area);
        std::array<Rect, N> out{};
        for (std::size_t i = 0; i < N && i < v.size(); ++i) out[i] = v[i];
        return out;
    }

private:
    Direction direction_;
    std::vector<Constraint> constraints_;
};

// The sizes along one axis of `total` cells (the core of Layout::split).
std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints, std::uint16_t total);

}  // namespace qarv::tui
