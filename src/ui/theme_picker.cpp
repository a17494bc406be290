#include "ui/theme_picker.hpp"

#include "ui/theme.hpp"

namespace qarv::ui::theme_picker {

tui::Color marker_green() {
    if (theme::registry::active().name.starts_with("ansi-")) return tui::colors::Green;
    return theme::is_dark() ? tui::Color::rgb(152, 224, 36) : tui::Color::rgb(68, 140, 39);
}

}  // namespace qarv::ui::theme_picker
