// Dark or light background, for the automatic colour theme.
//
//   std::string_view theme = theme_detection::resolve_auto_theme();  // "ansi-dark" or "ansi-light"
//
// The terminal is asked for its background colour first (OSC 11, see unix.hpp);
// when it gives no answer the desktop's colour-scheme preference decides. The
// answer is computed once per process, before the full screen is entered.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace qarv::theme_detection {

// true: dark background, false: light, none: unknown.
using Answer = std::optional<bool>;

inline constexpr std::string_view kDarkTheme = "ansi-dark";
inline constexpr std::string_view kLightTheme = "ansi-light";

// Dark or light from a reply "ESC ]11;rgb:R/G/B" (BEL or ESC \ ended), by the
// relative luminance of the colour; unknown when the bytes hold no such reply.
Answer classify_osc11_response(std::string_view bytes);

// True once the bytes hold "ESC ]11;rgb:" followed later by BEL or ESC \.
bool is_complete_osc11_response(std::string_view bytes);

// Dark or light from `gsettings get org.gnome.desktop.interface color-scheme`.
Answer classify_linux_appearance(bool succeeded, std::string_view output);

// Light gives "ansi-light"; dark or unknown "ansi-dark". `system` is asked only
// when the terminal's answer is unknown.
std::string_view choose_auto_theme(Answer terminal, const std::function<Answer()>& system);

// The automatic theme, probed on first use and remembered for the process.
std::string_view resolve_auto_theme();

}  // namespace qarv::theme_detection
