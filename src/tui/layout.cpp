/*
 * Works out rectangle geometry and divides a run of cells among constraints. Layout::split picks
 * the axis and hands its length to solve_sizes, which gets each starting size from wanted and then
 * either cuts the excess or lets share give out the free cells. Sizes stay in 32 bits until the
 * end, when their sum is at most the total and narrowing loses nothing. No state is kept between
 * calls.
 */
#include "tui/layout.hpp"

namespace qarv::tui {

Rect Rect::intersection(const Rect& o) const {
    auto x1 = std::max(x, o.x);
    auto y1 = std::max(y, o.y);
    auto x2 = std::min(right(), o.right());
    auto y2 = std::min(bottom(), o.bottom());
    // Rectangles that are apart or only touch give x2 <= x1; the test yields 0 there, since a
    // negative difference would wrap to a huge width.
    return Rect(x1, y1, static_cast<std::uint16_t>(x2 > x1 ? x2 - x1 : 0),
                static_cast<std::uint16_t>(y2 > y1 ? y2 - y1 : 0));
}

Rect Rect::inset(std::uint16_t l, std::uint16_t t, std::uint16_t r, std::uint16_t b) const {
    unsigned dl = std::min<unsigned>(l, width);
    unsigned dt = std::min<unsigned>(t, height);
    // With width 10, insets 4 and 3 leave 3, while 8 and 5 leave 0 instead of wrapping below zero.
    unsigned w = unsigned{width} > unsigned{l} + r ? width - l - r : 0;
    unsigned h = unsigned{height} > unsigned{t} + b ? height - t - b : 0;
    return Rect(static_cast<std::uint16_t>(x + dl), static_cast<std::uint16_t>(y + dt),
                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
}

namespace {

using Kind = Constraint::Kind;

std::uint32_t wanted(const Constraint& c, std::uint32_t total) {
    switch (c.kind) {
        case Kind::Length:
        case Kind::Min:
        case Kind::Max:
            return c.a;
        case Kind::Percentage:
            // Multiplying before dividing keeps precision: 33 percent of 80 is 2640 / 100, so 26.
            return total * std::min<std::uint32_t>(c.a, 100) / 100;
        case Kind::Ratio:
            if (c.b == 0) return 0;
            // The product needs 64 bits because the numerator can be any 32-bit value.
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{total} * c.a / c.b, total));
        case Kind::Fill:
            return 0;
    }
    return 0;
}

// Hands `free` cells to the segments selected by `weights` (weight per
// segment, 0 = not taking part), in proportion, left-overs first segment first.
void share(std::vector<std::uint32_t>& sizes, const std::vector<std::uint32_t>& weights,
           std::uint32_t free) {
    std::uint64_t sum = 0;
    for (auto w : weights) sum += w;
    // Guards the division below; with no weighted segment the free cells stay unused.
    if (sum == 0) return;
    std::uint32_t given = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Rounding down loses less than one cell per weighted segment, so one pass below places
        // the rest: 10 cells by weights 1, 1, 2 give 2, 2, 5, then 3, 2, 5.
        auto part = static_cast<std::uint32_t>(std::uint64_t{free} * weights[i] / sum);
        sizes[i] += part;
        given += part;
    }
    for (std::size_t i = 0; i < sizes.size() && given < free; ++i) {
        if (weights[i] == 0) continue;
        ++sizes[i];
        ++given;
    }
}

}  // namespace

std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints, std::uint16_t total) {
    std::vector<std::uint32_t> sizes;
    sizes.reserve(constraints.size());
    std::uint64_t sum = 0;
    for (const auto& c : constraints) {
        sizes.push_back(wanted(c, total));
        sum += sizes.back();
    }
    if (sum > total) {
        std::uint64_t excess = sum - total;
        static constexpr Kind kShrinkOrder[] = {Kind::Fill, Kind::Ratio, Kind::Percentage,
                                                Kind::Length, Kind::Max, Kind::Min};
        for (Kind kind : kShrinkOrder) {
            // Length 50 and Min 40 in 80 cells have an excess of 10, which Length absorbs before
            // Min is reached.
            for (std::size_t i = sizes.size(); i-- > 0 && excess > 0;) {
                if (constraints[i].kind != kind) continue;
                auto cut = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizes[i], excess));
                sizes[i] -= cut;
                excess -= cut;
            }
        }
    } else if (sum < total) {
        auto free = static_cast<std::uint32_t>(total - sum);
        std::vector<std::uint32_t> weights(constraints.size(), 0);
        bool any_fill = false;
        bool any_weight = false;
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (constraints[i].kind != Kind::Fill) continue;
            any_fill = true;
            weights[i] = constraints[i].a;
            any_weight = any_weight || constraints[i].a > 0;
        }
        // All-zero weights would make share return without giving anything, so each Fill gets
        // weight 1.
        if (any_fill && !any_weight) {
            for (std::size_t i = 0; i < constraints.size(); ++i) {
                if (constraints[i].kind == Kind::Fill) weights[i] = 1;
            }
        }
        // Tests for the presence of a Fill, not its weight, so even Fill(0) keeps Min segments
        // from growing.
        if (!any_fill) {
            for (std::size_t i = 0; i < constraints.size(); ++i) {
                if (constraints[i].kind == Kind::Min) weights[i] = 1;
            }
        }
        share(sizes, weights, free);
    }
    std::vector<std::uint16_t> out;
    out.reserve(sizes.size());
    for (auto s : sizes) out.push_back(static_cast<std::uint16_t>(s));
    return out;
}

std::vector<Rect> Layout::split(Rect area) const {
    bool vertical = direction_ == Direction::Vertical;
    auto sizes = solve_sizes(constraints_, vertical ? area.height : area.width);
    std::vector<Rect> out;
    out.reserve(sizes.size());
    std::uint32_t pos = vertical ? area.y : area.x;
    // A segment of size 0 still gets a rectangle, so results match the constraints by index.
    for (auto s : sizes) {
        auto p = static_cast<std::uint16_t>(pos);
        out.push_back(vertical ? Rect(area.x, p, area.width, s) : Rect(p, area.y, s, area.height));
        pos += s;
    }
    return out;
}

}  // namespace qarv::tui
