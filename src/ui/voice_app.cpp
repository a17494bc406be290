/*
 * Builds the voice settings text from the dialog's drafts and highlighted row, wraps it, and
 * paints it as a bordered panel. The same styled paragraph serves both to measure the box and to
 * render it, so the height asked of the panel and the rows painted follow one wrapping rule.
 * Nothing here changes the dialog; it is read afresh on each call.
 */
#include "ui/voice_app.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/widgets.hpp"
#include "ui/model_picker.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::voice_app {

namespace {

tui::Style voice_app_key_style() {
    return tui::Style{}.with_fg(theme::primary()).with_bg(theme::background()).add(tui::Modifier::BOLD);
}

tui::Paragraph voice_app_paragraph(const qarv::voice_app::Dialog& dialog) {
    // Trimming is off so that the two leading spaces of an unhighlighted row survive wrapping and
    // keep its label in line with the row marked by the arrow.
    return tui::Paragraph(lines(dialog)).style(theme::screen_style()).wrap(tui::Wrap{.trim = false});
}

}  // namespace

tui::Text lines(const qarv::voice_app::Dialog& dialog) {
    std::vector<tui::Line> out;
    out.emplace_back("Voice Settings", voice_app_key_style());
    out.emplace_back("");
    for (std::size_t i = 0; i < qarv::voice_app::kRows; ++i) {
        out.emplace_back(fmt::format("{}{}: {}", dialog.row == i ? "› " : "  ", qarv::voice_app::kLabels[i],
                                     dialog.drafts[i] ? "On" : "Off"),
                         theme::screen_style());
    }
    out.emplace_back("");
    const tui::Style key = voice_app_key_style();
    const tui::Style muted = theme::muted_style();
    out.emplace_back(std::vector<tui::Span>{{"↑↓/jk", key},
                                            {" navigate  ", muted},
                                            {"Space/Enter", key},
                                            {" toggle  ", muted},
                                            {"Esc", key},
                                            {" exit", muted}});
    return tui::Text(std::move(out));
}

std::uint16_t box_height(const qarv::voice_app::Dialog& dialog, std::uint16_t width) {
    // The 4 columns are a border and one padding column on each side, matching the block in draw.
    // The subtraction is done in int, so a width of 3 gives -1 and is raised to 1 instead of
    // wrapping round; a width of 80 gives 76.
    const auto inner = static_cast<std::uint16_t>(std::max(1, width - 4));
    const std::size_t rows = voice_app_paragraph(dialog).line_count(inner) + 2;
    return static_cast<std::uint16_t>(std::min<std::size_t>(rows, 0xFFFF));
}

void draw(const qarv::voice_app::Dialog& dialog, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area) {
    buf.set_style(area, theme::screen_style());
    model_picker::draw_panel(around, regions, buf, area, box_height(dialog, area.width), true, [&](tui::Rect box) {
        voice_app_paragraph(dialog)
            .block(tui::Block{}
                       .borders(tui::Borders::ALL)
                       .border_type(tui::BorderType::Plain)
                       .border_style(theme::muted_style())
                       .padding(tui::Padding::horizontal(1)))
            .render(box, buf);
    });
}

}  // namespace qarv::ui::voice_app
