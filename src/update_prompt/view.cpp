/*
 * Lays out one frame of the update dialog from the prompt state, keeping nothing between calls.
 * The whole screen is styled first, then a list of lines is built for the current phase, centred,
 * and rendered as one paragraph inside a bordered box. Both phases share the title, version and
 * blank lines at the top and differ below them.
 */
#include "update_prompt/view.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::update_prompt::view {

namespace theme = ui::theme;

namespace {

constexpr std::uint16_t kMaxWidth = 70;
constexpr std::uint16_t kChoosingHeight = 11;
constexpr std::uint16_t kUpdatingHeight = 13;

tui::Style plain() { return theme::text(theme::foreground()); }

}  // namespace

tui::Line title() {
    return tui::Line("A new Qarv release is available", theme::text(theme::primary()).add(tui::Modifier::BOLD));
}

tui::Line version_line(const UpdatePromptState& state) {
    return tui::Line(fmt::format("{} → {}", state.current_version, state.latest_version), plain());
}

tui::Line options(const UpdatePromptState& state) {
    auto choice = [&](UpdateChoice c) {
        const bool selected = state.selected == c;
        const tui::Style style = selected ? plain().add(tui::Modifier::BOLD) : plain();
        // The marker and its blank substitute are both two columns wide, so moving the selection
        // does not shift the centred row.
        return tui::Span::styled(std::string(selected ? "› " : "  ") + std::string(label(c, state.mode)), style);
    };
    return tui::Line(std::vector<tui::Span>{choice(UpdateChoice::UpdateNow), tui::Span::styled("    ", plain()),
                                            choice(UpdateChoice::KeepCurrent)});
}

tui::Rect box(tui::Rect area, bool updating) {
    // Clamping to the area keeps the subtractions below from going negative. An area of 100 x 40
    // at the origin gives a 70 x 11 box at x 15, y 14 while choosing; an area 50 wide gives width
    // 50 and no horizontal offset.
    const std::uint16_t width = std::min(area.width, kMaxWidth);
    const std::uint16_t height = std::min(area.height, updating ? kUpdatingHeight : kChoosingHeight);
    return tui::Rect(static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                     static_cast<std::uint16_t>(area.y + (area.height - height) / 2), width, height);
}

void draw(tui::Frame& frame, const UpdatePromptState& state, const PetitMewlo& mascot) {
    tui::Buffer& buf = frame.buffer_mut();
    const tui::Rect area = frame.area();
    buf.set_style(area, theme::screen_style());

    std::vector<tui::Line> lines{title(), version_line(state), tui::Line()};
    if (state.updating) {
        const std::string art = mascot.render();
        std::size_t start = 0;
        // Splits the art at newlines. A failed find is clamped to the size, so the last piece is
        // still added and start then passes the end, which stops the loop. For "a\nb" start takes
        // the values 0, 2 and 4; empty art adds one blank line.
        while (start <= art.size()) {
            const std::size_t end = std::min(art.find('\n', start), art.size());
            lines.emplace_back(art.substr(start, end - start), plain());
            start = end + 1;
        }
        lines.emplace_back();
        lines.emplace_back("Updating zorvane-qarv…", plain());
    } else {
        lines.push_back(options(state));
        lines.emplace_back();
        lines.emplace_back("←→ navigate  Enter select", theme::muted_style());
    }
    // Alignment is set on each line once the list is complete, so lines added above need no
    // alignment of their own.
    for (auto& line : lines) line = line.aligned(tui::Alignment::Center);

    const tui::Block block = tui::Block()
                                 .borders(tui::Borders::ALL)
                                 .border_type(tui::BorderType::Rounded)
                                 .border_style(tui::Style{}.with_fg(theme::border_blurred()))
                                 .padding(tui::Padding{5, 5, 1, 1});
    tui::Paragraph(tui::Text(std::move(lines))).block(block).render(box(area, state.updating), buf);
}

}  // namespace qarv::update_prompt::view
