/*
 * Builds the rewind panel as rows of styled text pieces and paints them in a bordered box, with
 * the surrounding parts of the screen drawn around it. The drawing asks for the rows first,
 * because their count decides the panel's height and so how the area is split. The row builder
 * turns the message, the options and the key help into pieces without touching the buffer. The
 * dialog state is read, not changed.
 */
#include "ui/rewind.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::rewind {

namespace rewind_draw_detail {

constexpr std::size_t kHeaderLimit = 80;

tui::Style background_style() {
    tui::Style s;
    s.bg = theme::background();
    return s;
}

// Carries the theme background too, so text written with it matches the filled panel.
tui::Style bold(tui::Color fg) { return background_style().with_fg(fg).add(tui::Modifier::BOLD); }

// Saturates instead of wrapping: 65536 becomes 65535, not 0.
std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

}  // namespace rewind_draw_detail

PanelRow help(const State& state) {
    using namespace rewind_draw_detail;
    const tui::Style key = bold(theme::primary());
    tui::Style label = theme::muted_style();
    // A muted style without a background takes the theme's, so the labels match the keys beside
    // them.
    if (!label.bg) label.bg = theme::background();
    PanelRow row;
    auto add = [&](std::string_view k, std::string_view text) {
        row.push_back({std::string(k), key});
        row.push_back({std::string(text), label});
    };
    // The confirming stage has no previous and next keys, and Esc is listed there as going back.
    if (!state.confirming) {
        add("←/Esc", " previous  ");
        add("→", " next  ");
        add("↑↓/jk", " pick option  ");
        add("Enter", " confirm  ");
        add("q", " quit");
    } else {
        add("↑↓/jk", " pick option  ");
        add("Enter", " confirm  ");
        add("Esc", " back  ");
        add("q", " quit");
    }
    return row;
}

std::vector<PanelRow> rows(const State& state) {
    using namespace rewind_draw_detail;
    std::vector<PanelRow> out;
    const auto header = state.message.truncated("Rewind to: ", kHeaderLimit);
    for (const auto& line : header.lines()) {
        PanelRow row;
        // Pasted segments stand out in the secondary colour. The text is copied into the piece, so
        // the rows do not depend on the header once this function returns.
        for (const auto& seg : line)
            row.push_back({std::string(seg.text), bold(seg.pasted ? theme::secondary() : theme::primary())});
        out.push_back(std::move(row));
    }
    out.emplace_back();
    const auto options = qarv::rewind::options(state);
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The marker and the two blanks that replace it are equally wide, so moving the highlight
        // does not shift the text. The selection counts from 0 and the labels from 1: selected 1
        // marks "2.".
        const bool highlighted = i == state.selected;
        const tui::Style style = highlighted ? bold(theme::primary()) : background_style().with_fg(theme::foreground());
        out.push_back({{fmt::format("{}{}. {}", highlighted ? "› " : "  ", i + 1, options[i]), style}});
    }
    out.emplace_back();
    out.push_back(help(state));
    return out;
}

void draw(const State& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    using namespace rewind_draw_detail;
    buf.set_style(area, background_style());
    const std::vector<PanelRow> lines = rows(state);
    // Two more rows hold the top and bottom border. A one-line header with two options gives 6
    // rows and asks for 8, or for the area's height if that is smaller.
    const auto panel_h = u16(std::min<std::size_t>(lines.size() + 2, area.height));
    const std::uint16_t loading_h = around.transcript_empty ? 3 : 2;
    const auto chunks = ui::frame_layout::bottom_app_chunks(area, loading_h, panel_h, around.has_todos);
    // Each callback of the surroundings may be unset and is then skipped.
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    const tui::Rect p = chunks.panel;
    if (p.width > 0 && p.height > 0) regions.register_region(p, ui::mouse::MouseTarget::Rewind);
    if (p.height >= 3) {
        // Clearing has to come before the fill, the border and the text, or it would wipe them.
        tui::Clear{}.render(p, buf);
        buf.set_style(p, background_style());
        tui::Block()
            .borders(tui::Borders::ALL)
            .border_type(tui::BorderType::Plain)
            .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
            .render(p, buf);
        // The column of the right border, where text has to stop. A panel at x 0 with width 20
        // gives 19, so text runs from column 2 to 18.
        const std::size_t end = std::size_t{p.x} + p.width - (p.width > 0 ? 1 : 0);
        for (std::size_t i = 0; i < lines.size() && i + 2 < p.height; ++i) {
            std::size_t x = std::size_t{p.x} + 2;
            for (const auto& piece : lines[i]) {
                if (x >= end) break;
                buf.set_stringn(u16(x), u16(p.y + 1 + i), piece.text, end - x, piece.style);
                // Advances by display columns, not bytes, since an arrow alone takes three bytes
                // in UTF-8. The lower bound keeps a negative width from turning into a huge
                // unsigned step.
                x += static_cast<std::size_t>(std::max(0, tui::display_width(piece.text)));
            }
        }
    }
    if (around.todo_row && around.has_todos) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

}  // namespace qarv::ui::rewind
