// Colours, text attributes and styles.
//
// A `Style` holds optional foreground, background and underline colours and two
// modifier sets: those it adds and those it removes. Patching one style with
// another replaces each colour the other has, takes away the other's removed
// modifiers and then adds its added ones. A cell's resolved look is a `Style`
// applied to the default (reset colours, no modifiers).
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace qarv::tui {

struct Color {
    enum class Kind : std::uint8_t { Reset, Named, Indexed, Rgb };
    Kind kind = Kind::Reset;
    std::uint8_t r = 0;  // the palette index for Named (0-15) and Indexed
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Color reset() { return {}; }
    static constexpr Color named(std::uint8_t i) { return {Kind::Named, static_cast<std::uint8_t>(i & 15), 0, 0}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return {Kind::Rgb, red, green, blue};
    }
    // 0xRRGGBB
    static constexpr Color hex(std::uint32_t v) {
        return rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v));
    }
    // One compare of the four bytes.
    constexpr bool operator==(const Color& o) const {
        return std::bit_cast<std::uint32_t>(*this) == std::bit_cast<std::uint32_t>(o);
    }
};

// The 16 named terminal colours, in palette order.
namespace colors {
inline constexpr Color Black = Color::named(0);
inline constexpr Color Red = Color::named(1);
inline constexpr Color Green = Color::named(2);
inline constexpr Color Yellow = Color::named(3);
inline constexpr Color Blue = Color::named(4);
inline constexpr Color Magenta = Color::named(5);
inline constexpr Color Cyan = Color::named(6);
inline constexpr Color Gray = Color::named(7);
inline constexpr Color DarkGray = Color::named(8);
inline constexpr Color LightRed = Color::named(9);
inline constexpr Color LightGreen = Color::named(10);
inline constexpr Color LightYellow = Color::named(11);
inline constexpr Color LightBlue = Color::named(12);
inline constexpr Color LightMagenta = Color::named(13);
inline constexpr Color LightCyan = Color::named(14);
inline constexpr Color White = Color::named(15);
}  // namespace colors

// A set of text attributes.
class Modifier {
public:
    constexpr Modifier() = default;
    static constexpr Modifier from_bits(std::uint16_t bits) { return Modifier(bits); }
    constexpr std::uint16_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool contains(Modifier m) const { return (bits_ & m.bits_) == m.bits_; }
    constexpr bool intersects(Modifier m) const { return (bits_ & m.bits_) != 0; }
    constexpr Modifier operator|(Modifier m) const { return Modifier(bits_ | m.bits_); }
    constexpr Modifier operator&(Modifier m) const { return Modifier(bits_ & m.bits_); }
    // Set difference.
    constexpr Modifier operator-(Modifier m) const { return Modifier(bits_ & ~m.bits_); }
    constexpr Modifier& operator|=(Modifier m) { return *this = *this | m; }
    constexpr bool operator==(const Modifier&) const = default;

    static const Modifier BOLD, DIM, ITALIC, UNDERLINED, SLOW_BLINK, RAPID_BLINK, REVERSED,
        HIDDEN, CROSSED_OUT, ALL;

private:
    constexpr explicit Modifier(unsigned bits) : bits_(static_cast<std::uint16_t>(bits)) {}
    std::uint16_t bits_ = 0;
};

inline constexpr Modifier Modifier::BOLD = Modifier(1u << 0);
inline constexpr Modifier Modifier::DIM = Modifier(1u << 1);
inline constexpr Modifier Modifier::ITALIC = Modifier(1u << 2);
inline constexpr Modifier Modifier::UNDERLINED = Modifier(1u << 3);
inline constexpr Modifier Modifier::SLOW_BLINK = Modifier(1u << 4);
inline constexpr Modifier Modifier::RAPID_BLINK = Modifier(1u << 5);
inline constexpr Modifier Modifier::REVERSED = Modifier(1u << 6);
inline constexpr Modifier Modifier::HIDDEN = Modifier(1u << 7);
inline constexpr Modifier Modifier::CROSSED_OUT = Modifier(1u << 8);
inline constexpr Modifier Modifier::ALL = Modifier(0x1FFu);

struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::optional<Color> underline_color;
    Modifier add_modifier;
    Modifier sub_modifier;

    // Every colour reset and every modifier removed: patching with it restores
    // the default look.
    static Style reset() {
        return Style{Color::reset(), Color::reset(), Color::reset(), Modifier(), Modifier::ALL};
    }

    Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
    Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
    Style with_underline_color(Color c) const { Style s = *this; s.underline_color = c; return s; }
    // Adds modifiers (and no longer removes them).
    Style add(Modifier m) const {
        Style s = *this;
        s.add_modifier = s.add_modifier | m;
        s.sub_modifier = s.sub_modifier - m;
        return s;
    }
    // Removes modifiers (and no longer adds them).
    Style remove(Modifier m) const {
        Style s = *this;
        s.sub_modifier = s.sub_modifier | m;
        s.add_modifier = s.add_modifier - m;
        return s;
    }
    // This style with `other` laid over it.
    Style patch(const Style& other) const {
        Style s = *this;
        if (other.fg) s.fg = other.fg;
        if (other.bg) s.bg = other.bg;
        if (other.underline_color) s.underline_color = other.underline_color;
        s.sub_modifier = (s.sub_modifier - other.add_modifier) | other.sub_modifier;
        s.add_modifier = (s.add_modifier - other.sub_modifier) | other.add_modifier;
        return s;
    }
    bool operator==(const Style&) const = default;
};

}  // namespace qarv::tui
