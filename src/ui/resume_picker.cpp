/*
 * Paints the list of saved sessions in a bordered box at the bottom of the screen, with the
 * transcript and status rows around it. draw asks box_height for a size, lets the frame layout
 * place the box, and passes it on to be filled. Filling it writes the settled scroll offset back
 * to the state, where the next frame picks it up. The current time is passed in, so the ages in
 * one frame are all measured from the same moment.
 */
#include "ui/resume_picker.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "transcript/local.hpp"
#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "utils/replay_clock.hpp"
#include "utils/text.hpp"

namespace qarv::ui::resume_picker {

namespace resume_draw_detail {

using ui::mouse::MouseTarget;

// draw_row compares the shown text with this and colours its "d", 6 columns in. A new wording has
// to move that offset too.
constexpr std::string_view kConfirm = "Press d again to delete";

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

tui::Style background_style() {
    tui::Style s;
    s.bg = theme::background();
    return s;
}

// Writes `text` from column `x` up to (not including) column `end`.
void put(tui::Buffer& buf, std::size_t x, std::size_t y, std::string_view text, tui::Style style, std::size_t end) {
    // Also guards the subtraction below: with x past end, the unsigned end - x would wrap to a
    // huge width.
    if (x >= end) return;
    buf.set_stringn(u16(x), u16(y), text, end - x, style);
}

// A running deletion wins over a pending confirmation, and the confirmation wins over the title.
// The session in use gets a refusal in place of the prompt.
std::string row_text(const State& s, const qarv::resume_picker::Session& row,
                     const std::optional<std::string>& current) {
    if (s.deleting && *s.deleting == row.id) return "Deleting...";
    if (s.confirm_delete && *s.confirm_delete == row.id)
        return current && *current == row.id ? "Can't delete current session" : std::string(kConfirm);
    return row.title.empty() ? row.preview : row.title;
}

// The columns stand at fixed distances from the box's left edge: age at 3, id at 15, text at 25.
// right is exclusive. index is not checked here, so the caller must keep it below the number of
// sessions.
void draw_row(tui::Buffer& buf, const State& s, std::size_t index, const std::optional<std::string>& current,
              std::uint64_t now, std::size_t x, std::size_t y, std::size_t right) {
    const auto& row = s.sessions[index];
    const bool selected = index == s.selected;
    tui::Style base = background_style().with_fg(theme::foreground());
    tui::Style columns = base;
    tui::Style text_style = base;
    if (selected) {
        if (x + 3 < right) buf.set_style(tui::Rect(u16(x + 3), u16(y), u16(right - x - 3), 1),
                                         tui::Style{}.with_bg(theme::block_cursor_bg()));
        base = tui::Style{}.with_fg(theme::block_cursor_fg()).with_bg(theme::block_cursor_bg());
        columns = base.add(tui::Modifier::BOLD).add(tui::Modifier::DIM);
        text_style = base.add(tui::Modifier::BOLD);
    } else {
        columns = base.add(tui::Modifier::DIM);
    }
    // Padding to 10 fills columns 3 to 12, which leaves two free before the id.
    put(buf, x + 3, y, fmt::format("{:<10}", relative_time(row.updated_at, now)), columns, right);
    put(buf, x + 15, y, ::qarv::transcript::local::short_id(row.id), columns, right);
    // Without this return, right - x - 25 below could wrap to a huge width in a narrow box.
    if (x + 25 >= right) return;
    const std::string text = row_text(s, row, current);
    const std::string shown = utils::text::ellipsize(text, right - x - 25);
    put(buf, x + 25, y, shown, text_style, right);
    // Tests the shortened text, so a prompt that was cut gets no coloured key.
    if (shown == kConfirm && x + 31 < right) {
        if (tui::Cell* d = buf.cell(u16(x + 31), u16(y))) d->set_style(tui::Style{}.with_fg(theme::primary()));
    }
}

// Each piece has its own fixed column: "Enter" starts at 18 and is 5 wide, so its label starts at
// 23. Changing a text means moving the pieces after it.
void draw_help(tui::Buffer& buf, std::size_t x, std::size_t y, std::size_t end) {
    const tui::Style key = background_style().with_fg(theme::primary()).add(tui::Modifier::BOLD);
    tui::Style label = theme::muted_style();
    if (!label.bg) label.bg = theme::background();
    struct HelpPiece {
        std::size_t at;
        std::string_view text;
        bool is_key;
    };
    static constexpr HelpPiece kPieces[] = {
        {2, "↑↓/jk", true},  {7, " Navigate  ", false}, {18, "Enter", true}, {23, " Select  ", false},
        {32, "d", true},     {33, " Delete ", false},   {42, "Esc", true},   {45, " Cancel", false},
    };
    for (const auto& p : kPieces) put(buf, x + p.at, y, p.text, p.is_key ? key : label, end);
}

// Of the h rows, six are frame: border, heading and a blank above the list, a blank, the help and
// the border below it. The caller must pass at least 5 rows, as h - 2 is unsigned.
void draw_box(State& s, const std::optional<std::string>& current, std::uint64_t now, ui::mouse::Regions& regions,
              tui::Buffer& buf, tui::Rect box) {
    const std::size_t x = box.x;
    const std::size_t y = box.y;
    const std::size_t w = box.width;
    const std::size_t h = box.height;
    tui::Clear{}.render(box, buf);
    buf.set_style(box, background_style());
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
        .render(box, buf);
    if (w < 5) return;
    const std::size_t inner_end = x + w - 1;
    tui::Style muted = theme::muted_style();
    if (!muted.bg) muted.bg = theme::background();
    put(buf, x + 2, y + 1, "local", background_style().with_fg(theme::secondary()), inner_end);
    put(buf, x + 8, y + 1, s.folder ? std::string_view(*s.folder) : std::string_view("this folder"), muted, inner_end);
    draw_help(buf, x, y + h - 2, inner_end);
    const std::size_t n = s.sessions.size();
    if (n == 0) {
        // In a box of 5 rows that row is the help's.
        if (h >= 6) put(buf, x + 3, y + 3, "Loading sessions...", muted, inner_end);
        return;
    }
    // Fewer than 7 rows leave no room for a session, and h - 6 would wrap for a box of 5.
    if (h < 7) return;

    const std::size_t visible = h - 6;
    // Settled before the rows and the scrollbar are drawn, since both start from it.
    s.scroll = reconcile_scroll(s.scroll, s.selected, n, visible, s.detached);
    const bool overflow = n > visible;
    // With a scrollbar the rows give up one more column. In a box 80 wide at x = 0 the bar is in
    // column 76 and the rows end at 75; without it they reach 76.
    const std::size_t right = overflow ? x + w - 4 : x + w - 3;
    regions.register_region(tui::Rect(u16(x + 1), u16(y + 3), u16(w - 2), u16(visible)), MouseTarget::ResumePicker);
    for (std::size_t i = 0; i < visible && s.scroll + i < n; ++i) draw_row(buf, s, s.scroll + i, current, now, x, y + 3 + i, right);
    if (overflow)
        ui::scrollbar::draw_large(regions, buf, MouseTarget::ResumePicker,
                                  tui::Rect(u16(x + w - 4), u16(y + 3), 1, u16(visible)), n, visible, s.scroll);
}

}  // namespace resume_draw_detail

// A fixed replay time wins over the system clock. A clock set before 1970 gives 0, where the cast
// alone would turn it into a huge number.
std::uint64_t now_ms() {
    if (auto fixed = utils::replay_now_ms()) return *fixed;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Units are rounded down: 90 minutes is "1h ago". A time in the future counts as age 0 and reads
// "just now". Weeks are the largest unit, so 400 days is "57w ago".
std::string relative_time(std::uint64_t updated_at, std::uint64_t now) {
    constexpr std::uint64_t kMinute = 60'000;
    constexpr std::uint64_t kHour = 3'600'000;
    constexpr std::uint64_t kDay = 86'400'000;
    constexpr std::uint64_t kWeek = 604'800'000;
    const std::uint64_t age = now > updated_at ? now - updated_at : 0;
    if (age < kMinute) return "just now";
    if (age < kHour) return fmt::format("{}m ago", age / kMinute);
    if (age < kDay) return fmt::format("{}h ago", age / kHour);
    if (age < kWeek) return fmt::format("{}d ago", age / kDay);
    return fmt::format("{}w ago", age / kWeek);
}

// Moves the offset just far enough to show the selection: with 20 rows, 10 visible and offset 0,
// selecting row 12 gives 12 + 1 - 10 = 3. When detached, the offset stays where it is, even if the
// selection is out of view. The limit is applied last in both cases, so a list that got shorter
// leaves no empty rows at the end.
std::size_t reconcile_scroll(std::size_t scroll, std::size_t selected, std::size_t rows, std::size_t visible,
                             bool detached) {
    const std::size_t bound = rows > visible ? rows - visible : 0;
    if (!detached && visible > 0) {
        if (selected < scroll) scroll = selected;
        if (selected >= scroll + visible) scroll = selected + 1 - visible;
    }
    return std::min(scroll, bound);
}

// The box takes two fifths of the area but at least 7 rows, and no more than its sessions need. In
// 40 rows the limit is 16: 3 sessions get 9 rows, 20 get 16. An empty list counts as one row, for
// the loading message. The 6 must match the frame rows in draw_box.
std::uint16_t box_height(std::size_t rows, std::uint16_t area_height) {
    const std::size_t wanted = std::max<std::size_t>(7, std::size_t{area_height} * 2 / 5);
    return resume_draw_detail::u16(std::min(wanted, std::max<std::size_t>(rows, 1) + 6));
}

void draw(State& state, const std::optional<std::string>& current_session, std::uint64_t now,
          const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    using namespace resume_draw_detail;
    buf.set_style(area, background_style());
    const std::uint16_t loading_h = around.transcript_empty ? 3 : 2;
    const auto chunks = ui::frame_layout::bottom_app_chunks(area, loading_h, box_height(state.sessions.size(), area.height),
                                                            around.has_todos);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    const tui::Rect box = chunks.panel;
    if (box.width > 0 && box.height > 0) regions.register_region(box, ui::mouse::MouseTarget::ResumePicker);
    // From 5 rows on, the heading and the help have their own lines inside the border; a smaller
    // box is left unpainted.
    if (box.height >= 5 && box.width >= 2) draw_box(state, current_session, now, regions, buf, box);
    if (around.todo_row && around.has_todos) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

}  // namespace qarv::ui::resume_picker
