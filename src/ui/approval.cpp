/*
 * Lays out and paints the permission prompt as a panel in the app's frame, with the caller's
 * callbacks drawing the parts around it. draw() gets the finished lines from rows(), sizes the
 * panel by their count, splits the area and lets draw_box() paint the panel. rows() also stores
 * the detail text's scroll offset, total and visible count in the state. draw_box() reads those
 * counts for the scrollbar, so rows() must run first on the same state.
 */
#include "ui/approval.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tui/widgets.hpp"
#include "ui/approval/detail.hpp"
#include "ui/frame_layout.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::approval {

namespace {

// Order and count matter: option_rows numbers the labels by index and colours index 3 as the
// refusal, and kFixedRows includes one row for each label.
constexpr std::array<std::string_view, 4> kLabels = {"Allow once", "Allow for remainder of this session",
                                                     "Always allow", "Deny"};
// The blank row, the four choices, the blank row and the hint line.
constexpr std::uint16_t kFixedRows = 7;

tui::Style background_style() { return tui::Style{}.with_bg(theme::background()); }

}  // namespace

std::string title_text(const qarv::approval::ApprovalCallback& callback) {
    std::string labels;
    for (const auto& p : callback.detail.required_permissions) {
        // Skipped before the separator is added, so an empty label leaves no stray comma. If no
        // label remains, the title has no parentheses.
        if (p.label.empty()) continue;
        if (!labels.empty()) labels += ", ";
        labels += p.label;
    }
    const std::string& tool = callback.detail.effect.tool_name;
    std::string title = labels.empty() ? "Permission for the " + tool + " tool"
                                       : "Permission for the " + tool + " tool (" + labels + ")";
    return detail::visible_controls(utils::text::tabs_as_spaces(title));
}

std::vector<tui::Line> option_rows(std::uint8_t highlighted) {
    std::vector<tui::Line> out;
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        const bool on = i == highlighted;
        // Deny keeps the error colour even when highlighted; the marker and bold then show the
        // selection. A highlighted value above 3 marks no row.
        const bool deny = i == 3;
        tui::Style style = tui::Style{}
                               .with_fg(deny ? theme::error() : on ? theme::success() : theme::foreground())
                               .remove(tui::Modifier::DIM);
        if (on) style = style.add(tui::Modifier::BOLD);
        std::string text = std::string(on ? "› " : "  ") + std::to_string(i + 1) + ". " + std::string(kLabels[i]);
        out.emplace_back(tui::Span(std::move(text), style));
    }
    return out;
}

tui::Line help() {
    const tui::Style key = tui::Style{}.with_fg(theme::primary()).add(tui::Modifier::BOLD).remove(tui::Modifier::DIM);
    const tui::Style text = theme::muted_style();
    return tui::Line(std::vector<tui::Span>{tui::Span("↑↓/jk", key), tui::Span(" navigate  ", text),
                                            tui::Span("Enter", key), tui::Span(" select  ", text),
                                            tui::Span("Esc", key), tui::Span(" reject", text)});
}

ApprovalRows rows(qarv::approval::State& state, std::uint16_t text_width, std::uint16_t max_panel_height) {
    ApprovalRows out;
    if (!state.current) return out;
    const auto& callback = *state.current;
    // Two rows go to the borders. A maximum of 20 leaves 18, so the title may take up to 11; if it
    // takes 2, the detail window gets 18 - 9 = 9.
    const std::uint16_t inner = max_panel_height >= 2 ? static_cast<std::uint16_t>(max_panel_height - 2) : 0;
    const std::size_t t = text_width;

    // Title.
    const std::size_t room = inner > kFixedRows ? inner - kFixedRows : 0;
    std::vector<std::string> title;
    if (room > 0) {
        // The text is first cut to the columns that room rows can hold. The resize below enforces
        // the row limit whatever number of rows the wrapping returns.
        title = utils::text::wrap_hard(utils::text::ellipsize(title_text(callback), room * t), t);
        if (title.size() > room) title.resize(room);
    }
    out.title_rows = static_cast<std::uint16_t>(title.size());
    const std::size_t used = title.size() + kFixedRows;
    const std::size_t height = inner > used ? inner - used : 0;

    // Detail window, measured once per callback and width.
    const bool valid = state.detail_key && *state.detail_key == callback.callback_id && state.detail_width == text_width;
    std::size_t offset = 0;
    std::optional<std::size_t> known;
    bool bar_assumed = false;
    if (valid) {
        // The last offset that still fills the window: total 30 and height 9 give 21, so a stored
        // offset of 25 becomes 21.
        const std::size_t last = state.detail_total > height ? state.detail_total - height : 0;
        offset = std::min(state.detail_offset, last);
        known = state.detail_total;
        bar_assumed = state.detail_visible != 0 && state.detail_visible < state.detail_total;
    }
    // The scrollbar takes one column from the text. The zero test keeps a width of 0 from turning
    // into 65535.
    auto width_for = [&](bool bar) {
        return static_cast<std::uint16_t>(bar && text_width > 0 ? text_width - 1 : text_width);
    };
    const auto* preview = state.preview ? &*state.preview : nullptr;
    auto window = detail::window(callback.detail.effect, preview, width_for(bar_assumed), offset, height, known);
    // Whether a bar is needed depends on the total, which depends on the width the bar leaves. The
    // last frame's answer is tried first; if it proves wrong, the text is measured again at the
    // other width, from the top and without the old total, which belonged to the former width.
    const bool bar_needed = height > 0 && window.total > height;
    if (bar_needed != bar_assumed) {
        offset = 0;
        window = detail::window(callback.detail.effect, preview, width_for(bar_needed), 0, height, std::nullopt);
    }
    // Saved for the next call, which reuses the total only while callback and width stay the same.
    state.detail_offset = offset;
    state.detail_total = window.total;
    state.detail_visible = std::min(window.total, height);
    state.detail_key = callback.callback_id;
    state.detail_width = text_width;

    out.total = state.detail_total;
    out.visible = state.detail_visible;
    out.offset = offset;
    const tui::Style title_style =
        tui::Style{}.with_fg(theme::warning()).add(tui::Modifier::BOLD).remove(tui::Modifier::DIM);
    for (auto& row : title) out.lines.emplace_back(tui::Span(std::move(row), title_style));
    for (auto& row : window.rows) out.lines.push_back(std::move(row));
    out.lines.emplace_back();
    for (auto& row : option_rows(state.selected)) out.lines.push_back(std::move(row));
    out.lines.emplace_back();
    out.lines.push_back(help());
    return out;
}

void draw_box(const qarv::approval::State& state, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel,
              const ApprovalRows& content) {
    // Two border rows and at least one content row are needed.
    if (panel.height < 3 || panel.width == 0) return;
    tui::Clear{}.render(panel, buf);
    buf.set_style(panel, background_style());
    const tui::Block block = tui::Block()
                                 .borders(tui::Borders::ALL)
                                 .border_type(tui::BorderType::Plain)
                                 .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
                                 .style(background_style());
    block.render(panel, buf);
    const tui::Rect inner = block.inner(panel);
    // One column on each side is kept as margin, so a narrower inner area would make the width
    // below wrap around.
    if (inner.width < 2) return;
    const tui::Rect text_area(static_cast<std::uint16_t>(inner.x + 1), inner.y,
                              static_cast<std::uint16_t>(inner.width - 2), inner.height);
    // No wrapping is set, so each content line takes exactly one row; the scrollbar position below
    // depends on that.
    tui::Paragraph(tui::Text(content.lines)).style(background_style()).render(text_area, buf);
    if (state.detail_visible != 0 && state.detail_visible < state.detail_total && text_area.width > 0) {
        // The bar stands in the last text column, which rows() left free, and starts below the
        // title rows so that it spans only the detail window.
        const tui::Rect bar(static_cast<std::uint16_t>(text_area.x + text_area.width - 1),
                            static_cast<std::uint16_t>(text_area.y + content.title_rows), 1,
                            static_cast<std::uint16_t>(std::min<std::size_t>(state.detail_visible, 0xFFFF)));
        ui::scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::Approval, bar, state.detail_total,
                                  state.detail_visible, content.offset);
    }
}

void draw(qarv::approval::State& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area) {
    buf.set_style(area, background_style());
    const std::uint16_t loading_h = around.transcript_empty ? 3 : 2;
    // Seven tenths of the height in whole rows, so 24 gives 16, and never below 2.
    const auto max_panel = static_cast<std::uint16_t>(std::max<int>(area.height * 7 / 10, 2));
    // Two border columns and two margin columns, matching what draw_box takes from a panel of full
    // width.
    const std::uint16_t text_width = area.width < 4 ? 0 : static_cast<std::uint16_t>(area.width - 4);
    // Must come before the split, because the panel's height is the line count plus two border
    // rows, up to the maximum.
    const ApprovalRows content = rows(state, text_width, max_panel);
    const auto panel_h = static_cast<std::uint16_t>(std::min<std::size_t>(max_panel, content.lines.size() + 2));
    const auto chunks = ui::frame_layout::bottom_app_chunks(area, loading_h, panel_h, around.has_todos);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    if (chunks.panel.width > 0 && chunks.panel.height > 0)
        regions.register_region(chunks.panel, ui::mouse::MouseTarget::Approval);
    draw_box(state, regions, buf, chunks.panel, content);
    if (around.todo_row && around.has_todos) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

}  // namespace qarv::ui::approval
