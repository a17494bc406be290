// The rows of the settings list, built anew for every frame: in the sectioned
// form a "Popular settings" and an "Advanced settings" section, each with its
// title, a spacer and the column header; in the flat form (a short filtered
// list) only the settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace qarv::ui::config_options {

inline constexpr std::size_t kNameChars = 38;
inline constexpr std::size_t kValueChars = 32;

struct Section {
    std::string title;
    bool operator==(const Section&) const = default;
};
struct Header {
    std::string text;
    bool operator==(const Header&) const = default;
};
struct Spacer {
    bool operator==(const Spacer&) const = default;
};
struct Field {
    std::string name;   // cut to kNameChars characters
    std::string value;  // the display value, cut to kValueChars characters
    bool selected = false;
    bool operator==(const Field&) const = default;
};
using Opt = std::variant<Section, Header, Spacer, Field>;

// The rows for the filtered list `shown` (in its order) of the screen.
std::vector<Opt> build_lines(const qarv::config::ConfigScreen& screen,
                             const std::vector<const qarv::config::ConfigField*>& shown);
// "  SETTING" padded to 38 columns after the indent, two spaces, "VALUE".
std::string columns_header();
// The number of characters (Unicode scalar values) of UTF-8 text.
std::size_t char_count(std::string_view text);
// At most `maximum` characters (Unicode scalar values): a longer text keeps
// maximum - 1 and ends in "…" (for a maximum of 0 or 1, just the first maximum).
std::string truncate(std::string_view text, std::size_t maximum);

}  // namespace qarv::ui::config_options
