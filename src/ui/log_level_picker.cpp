/*
 * Draws the log level picker from its draft state: a title, a line naming the effective level and
 * its source, one row per level, and the key help. draw hands a callback to the shared panel code,
 * and draw_box fills the panel it receives, registering the mouse region before drawing the rows.
 * The subtitle and the row marker both come from draft_chain, so they show the same effective
 * level while drafts change. Offsets saturate and widths are clipped because the panel may reach
 * past the buffer.
 */
#include "ui/log_level_picker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/model_picker.hpp"
#include "ui/theme/theme.hpp"
#include "ui/theme_picker.hpp"

namespace qarv::ui::log_level_picker {

namespace picker = qarv::log_level_picker;

namespace {

std::uint16_t at(std::uint16_t base, std::size_t offset) {
    // Stops at 65535 instead of wrapping, so an offset too far right or down cannot land back near
    // the origin.
    return static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{base} + offset, 0xFFFF));
}

// Columns of `panel`'s buffer row from x to the screen's right edge.
std::uint16_t clip_width(const tui::Buffer& buf, std::uint16_t x, std::size_t width) {
    // The result is also capped at `width`: in a buffer 80 columns wide from 0, x = 70 and width
    // 20 give 10. Testing x against the edge first keeps the unsigned subtraction from wrapping.
    const std::size_t right = std::size_t{buf.area().x} + buf.area().width;
    return static_cast<std::uint16_t>(x >= right ? 0 : std::min(width, right - x));
}

// A badge from `column`: "[word]" when bracketed, else the word alone.
void draw_badge(tui::Buffer& buf, std::uint16_t column, std::uint16_t y, std::string_view word, bool bracketed,
                const tui::Style& word_style, const tui::Style& row) {
    if (!bracketed) {
        buf.set_string(column, y, word, word_style);
        return;
    }
    buf.set_string(column, y, "[", row);
    buf.set_string(at(column, 1), y, word, word_style);
    // Uses the byte length as the column count, which holds for ASCII words such as the two
    // badges. "[session]" puts its closing bracket at column + 8.
    buf.set_string(at(column, word.size() + 1), y, "]", row);
}

}  // namespace

std::string subtitle(const LogLevelPicker& state) {
    const auto chain = picker::draft_chain(state);
    std::string source = "default";
    // Names the first source that is set, in the order session, environment, config file; the
    // effective level itself is taken from the chain.
    if (chain.session_override) {
        source = "session override: " + *chain.session_override;
    } else if (chain.env_level) {
        source = "env LOG_LEVEL: " + *chain.env_level;
    } else if (chain.config_level) {
        source = "config.toml: " + *chain.config_level;
    }
    return fmt::format("Effective: {}  ({})", chain.effective, source);
}

tui::Style badge_style(bool held, const tui::Style& row) {
    // Both cases build on the row's style, so a badge keeps the highlight band's background.
    if (held) return row.with_fg(theme_picker::marker_green());
    return row.add(tui::Modifier::DIM);
}

void draw_row(const LogLevelPicker& state, std::size_t level, tui::Buffer& buf, tui::Rect panel) {
    const std::string_view name = picker::kLevels[level];
    const auto x = panel.x;
    const auto y = at(panel.y, 4 + level);
    const bool highlighted = level == state.selected;
    tui::Style row = tui::Style{}.with_fg(theme::foreground()).with_bg(theme::background()).remove(tui::Modifier::BOLD);
    if (highlighted) {
        // The band leaves three columns free on each side: a panel 80 wide gets 74. Narrow panels
        // get zero, as width - 6 would be negative.
        const std::size_t band = panel.width > 6 ? panel.width - 6 : 0;
        buf.set_style(tui::Rect(at(x, 3), y, clip_width(buf, at(x, 3), band), 1),
                      tui::Style{}.with_bg(theme::block_cursor_bg()));
        row = tui::Style{}.with_fg(theme::block_cursor_fg()).with_bg(theme::block_cursor_bg()).add(tui::Modifier::BOLD);
    }
    const auto chain = picker::draft_chain(state);
    // The marker follows the effective level and the band follows the cursor, so they can be on
    // different rows. The other rows write two spaces to keep the names aligned.
    if (chain.effective == name) {
        buf.set_string(at(x, 3), y, "› ", row.with_fg(theme_picker::marker_green()));
    } else {
        buf.set_string(at(x, 3), y, "  ", row);
    }
    buf.set_string(at(x, 5), y, fmt::format("{:<10}", name), row);

    const bool session_held = state.session_draft == name;
    const bool session_bracketed = highlighted && state.badge == "session";
    // A badge is drawn on the row its draft holds, and on the highlighted row even when not held,
    // where it is dim.
    if (session_held || highlighted)
        draw_badge(buf, at(x, 17), y, "session", session_bracketed, badge_style(session_held, row), row);
    const bool config_held = state.config_draft == name;
    // Brackets widen "session" from columns 17-23 to 17-25, so "config" moves from 26 to 28 and
    // the gap stays two columns.
    if (config_held || highlighted)
        draw_badge(buf, at(x, session_bracketed ? 28 : 26), y, "config", highlighted && state.badge == "config",
                   badge_style(config_held, row), row);
}

void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width) {
    model_picker::draw_keys(buf, x, y, width,
                            {{"↑↓/jk", " Navigate  "}, {"←/→", " Switch badge  "}, {"Enter", " Toggle  "},
                             {"Esc", " Close"}});
}

void draw_box(const LogLevelPicker& state, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel) {
    model_picker::draw_frame(buf, panel);
    const auto x = panel.x;
    const auto y = panel.y;
    buf.set_string(at(x, 2), at(y, 1), "Log Level",
                   tui::Style{}.with_fg(theme::primary()).with_bg(theme::background()).add(tui::Modifier::BOLD));
    buf.set_string(at(x, 2), at(y, 2), subtitle(state), theme::muted_style().with_bg(theme::background()));
    const auto rows_x = at(x, 1);
    const auto rows_y = at(y, 4);
    const std::uint16_t width = clip_width(buf, rows_x, panel.width > 2 ? panel.width - 2 : 0);
    const std::size_t bottom = std::size_t{buf.area().y} + buf.area().height;
    // One region covers the whole list, cut at the buffer's bottom. The 5 is fixed while the loop
    // below follows kLevels, so a change to the number of levels has to be made here too.
    const auto height = static_cast<std::uint16_t>(rows_y >= bottom ? 0 : std::min<std::size_t>(5, bottom - rows_y));
    if (width > 0) regions.register_region(tui::Rect(rows_x, rows_y, width, height), ui::mouse::MouseTarget::LogLevelPicker);
    for (std::size_t i = 0; i < picker::kLevels.size(); ++i) draw_row(state, i, buf, panel);
    // Sits on the row above the bottom border and stops short of the right one. This relies on the
    // height check in draw: a negative panel.height - 2 would become a huge offset.
    draw_help(buf, at(x, 2), at(y, panel.height - 2), panel.width > 3 ? panel.width - 3 : 0);
}

void draw(const LogLevelPicker& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area) {
    model_picker::draw_panel(around, regions, buf, area, kPanelRows, true, [&](tui::Rect panel) {
        // A panel too short for the full layout is left without content, since draw_box places its
        // rows at fixed offsets.
        if (panel.height >= kPanelRows) draw_box(state, regions, buf, panel);
    });
}

}  // namespace qarv::ui::log_level_picker
