// Colour themes: the 21 built-in themes, the process-wide active theme and the
// named colour and style accessors every drawer uses.
//
// Two themes (ansi-light, ansi-dark) use the terminal's 16 named colours; the
// other 19 are 24-bit RGB and derive several colours by blending slots. The
// active and the detected theme are two relaxed atomics; every accessor reads
// the active theme afresh, so a theme change shows on the next frame.
//
//   ui::theme::prepare_active("auto");        // once, before the first frame
//   tui::Style s = ui::theme::muted_style();
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "tui/style.hpp"

namespace qarv::ui::theme {

inline constexpr std::size_t kSlotCount = 20;
inline constexpr std::size_t kThemeCount = 21;

// Slot numbers of a theme's colours.
namespace slot {
inline constexpr std::size_t background = 0;
inline constexpr std::size_t foreground = 1;
inline constexpr std::size_t primary = 2;
inline constexpr std::size_t accent = 3;
inline constexpr std::size_t secondary = 4;
inline constexpr std::size_t warning = 5;
inline constexpr std::size_t error = 6;
inline constexpr std::size_t success = 7;
inline constexpr std::size_t success_text = 8;
inline constexpr std::size_t error_text = 9;
inline constexpr std::size_t surface = 10;
inline constexpr std::size_t text_dim = 11;
inline constexpr std::size_t selection_bg = 12;
inline constexpr std::size_t input_selection_bg = 13;
inline constexpr std::size_t highlight_bg = 14;
inline constexpr std::size_t highlight_fg = 15;
inline constexpr std::size_t cursor_bg = 16;
inline constexpr std::size_t scrollbar_thumb = 17;
inline constexpr std::size_t scrollbar_track = 18;
inline constexpr std::size_t toast_bg = 19;
}  // namespace slot

struct Theme {
    std::string_view name;
    std::array<tui::Color, kSlotCount> slots;
    bool dark = false;
    const tui::Color& operator[](std::size_t slot) const { return slots[slot]; }
};

namespace registry {

// The table, in its fixed order; an index is a position in it.
const std::array<Theme, kThemeCount>& themes();

// Exact, case-sensitive name match.
std::optional<std::size_t> index_of(std::string_view name);
// "auto" gives the detected theme; other names go to index_of.
std::optional<std::size_t> resolve(std::string_view name);
// Records the detected theme; an unknown name changes nothing.
void set_auto(std::string_view name);
// Indices above 20 are ignored.
void set_active_index(std::size_t index);
const Theme& active();
std::size_t active_index();
// The raw stored active index (ansi mode tests it unclamped).
std::size_t stored_active_index();

tui::Color selection_fg();
tui::Color ansi_background();
tui::Color toast_background();

}  // namespace registry

// Activates the named theme; an unknown name logs a warning and activates the
// detected theme.
void set_active(std::string_view name);
// Stores the detected theme ("ansi-dark" or "ansi-light") and activates `name`.
void prepare_active(std::string_view name, std::string_view detected);

bool is_ansi();
bool is_dark();
tui::Color auto_contrast();

// Channel-wise a + (b - a) * t in single precision, clamped and truncated; `a`
// unchanged in ansi mode or when either colour is not RGB.
tui::Color blend(tui::Color a, tui::Color b, float t);
// `c` moved 34 % toward the contrast colour (unchanged in ansi mode).
tui::Color tint(tui::Color c);

// Colour accessors.
tui::Color background();
tui::Color foreground();
tui::Color primary();
tui::Color secondary();
tui::Color warning();
tui::Color error();
tui::Color success();
tui::Color status_ready();
tui::Color surface();
tui::Color popup_border();
tui::Color selection_bg();
tui::Color block_cursor_bg();
tui::Color block_cursor_fg();
tui::Color scrollbar();
tui::Color scrollbar_bg();
tui::Color text_success();
tui::Color text_error();
tui::Color text_primary();
tui::Color text_accent();
tui::Color text_secondary();
tui::Color text_warning();
tui::Color muted();
tui::Color text_muted();
tui::Color effect_verb();
tui::Color effect_message();
tui::Color border_blurred();
tui::Color code_plain();
tui::Color md_code_inline();
tui::Color md_quote_bar();
tui::Color md_rule();
tui::Color md_link();
tui::Color md_table_border();
tui::Color md_widget_marker();
tui::Color md_widget_quote_bar();
std::optional<tui::Color> md_widget_fence_bg();
tui::Color input_cursor_bg();
tui::Color input_cursor_line_bg();
bool input_cursor_reverse();
// (foreground, background) of inline code in widgets.
std::pair<tui::Color, tui::Color> md_widget_code_inline();
// Colour and added modifiers of a heading of level 1 to 6.
std::pair<tui::Color, tui::Modifier> md_heading(int level);

// Style accessors.
tui::Style text(tui::Color c);
tui::Style dim(tui::Color c);
tui::Style muted_style();
tui::Style screen_style();
tui::Style link_hover_style();

}  // namespace qarv::ui::theme
