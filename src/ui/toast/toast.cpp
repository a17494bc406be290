/*
 * Keeps a bounded queue of toasts and stacks them upwards from an anchor row, and separately draws
 * a one-line notice that expires. ToastQueue::show only queues; the toast draw removes expired
 * toasts, starts lifetimes, paints the boxes and rebuilds the rectangles that mouse regions and
 * the text selection go by. A notice has no queue: a new one replaces the old, its time runs from
 * the moment it is set, and both width and draw clear it once it has expired.
 */
#include "ui/toast/toast.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::toast {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

tui::Color level_color(ToastLevel level) {
    switch (level) {
        case ToastLevel::Warning:
            return theme::warning();
        case ToastLevel::Error:
            return theme::error();
        case ToastLevel::Info:
            break;
    }
    return theme::success();
}

// Drops the selection when its toast has no rectangle in `rects`. The toast draw calls this on
// every way out, after emptying or refilling `rects`, so the selection can't stay on a toast that
// is off screen.
void reconcile(const std::vector<ToastRect>& rects, std::optional<std::uint64_t>& selected) {
    if (!selected) return;
    bool shown = std::any_of(rects.begin(), rects.end(), [&](const ToastRect& r) { return r.id == *selected; });
    if (!shown) selected.reset();
}

}  // namespace

void ToastQueue::show(std::string text, ToastLevel level, std::uint64_t lifetime_seconds) {
    Toast t;
    t.text = std::move(text);
    // The cap of INT32_MAX seconds keeps a huge lifetime from turning negative in the cast or
    // overflowing when it is added to a time point.
    t.lifetime = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(lifetime_seconds, INT32_MAX)));
    t.id = next_id_++;
    t.level = level;
    toasts_.push_back(std::move(t));
    if (toasts_.size() <= kCapacity) return;
    // Counts held by queued toasts are summed before any toast is dropped, then moved to the
    // newest. With 64 queued and none omitted, the next show drops one and stores 1; the show
    // after that adds 1 and stores 2.
    std::uint64_t total = 0;
    for (const auto& q : toasts_) total = sat_add(total, q.omitted);
    while (toasts_.size() > kCapacity) {
        toasts_.pop_front();
        total = sat_add(total, 1);
    }
    for (auto& q : toasts_) q.omitted = 0;
    toasts_.back().omitted = total;
}

void draw(ToastQueue& queue, std::vector<ToastRect>& rects, std::optional<std::uint64_t>& selected_toast,
          ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect frame_area, tui::Rect anchor, Clock::time_point now) {
    auto& toasts = queue.toasts();
    std::erase_if(toasts, [&](const Toast& t) { return t.expires_at && *t.expires_at <= now; });
    rects.clear();
    if (toasts.empty()) {
        reconcile(rects, selected_toast);
        return;
    }
    // The newest toast's time starts here, even if the frame then proves too narrow to draw it.
    // Older ones start in the loop once they fit, so a toast still waiting for room has no expiry
    // and stays queued.
    if (!toasts.back().expires_at) toasts.back().expires_at = now + toasts.back().lifetime;
    const std::uint16_t fw = frame_area.width;
    const std::uint16_t inner = fw < 2 ? 0 : std::min<std::uint16_t>(fw - 2, 59);
    if (inner < 10) {
        reconcile(rects, selected_toast);
        return;
    }
    const std::uint16_t text_w = inner - 3;
    // Leaves two columns free at the right: a frame 80 wide gives inner 59, text 56 and a box over
    // columns 19 to 77, counted from the frame's left edge.
    const auto x = static_cast<std::uint16_t>(frame_area.x + fw - inner - 2);
    const tui::Style box_style = tui::Style{}.with_fg(theme::foreground()).with_bg(theme::registry::toast_background());
    std::uint16_t bottom = anchor.y;
    for (auto it = toasts.rbegin(); it != toasts.rend(); ++it) {
        auto lines = utils::text::wrap_hard(it->text, text_w);
        if (it->omitted != 0) {
            std::string note = std::to_string(it->omitted) + " earlier " +
                               (it->omitted == 1 ? "notification" : "notifications") + " omitted";
            auto more = utils::text::wrap_hard(note, text_w);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        std::size_t box_h = lines.size() + 2;
        // The first box that doesn't fit ends the stack, so an older, smaller toast can't take the
        // place of a newer one. With the anchor at row 10, a one-line toast is 3 high and takes
        // rows 7 to 9, leaving 7 rows for the next.
        if (bottom < box_h) break;
        if (!it->expires_at) it->expires_at = now + it->lifetime;
        bottom = static_cast<std::uint16_t>(bottom - box_h);
        tui::Rect box(x, bottom, inner, static_cast<std::uint16_t>(box_h));
        tui::Clear{}.render(box, buf);
        buf.set_style(box, box_style);
        const tui::Style bar = tui::Style{}.with_fg(level_color(it->level)).with_bg(theme::registry::toast_background());
        for (std::uint16_t r = 0; r < box.height; ++r) buf.set_string(x, static_cast<std::uint16_t>(bottom + r), "▌", bar);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            buf.set_stringn(static_cast<std::uint16_t>(x + 2), static_cast<std::uint16_t>(bottom + 1 + i), lines[i],
                            text_w, box_style);
        }
        rects.push_back({it->id, tui::Rect(static_cast<std::uint16_t>(x + 2), static_cast<std::uint16_t>(bottom + 1),
                                           text_w, static_cast<std::uint16_t>(lines.size()))});
    }
    std::reverse(rects.begin(), rects.end());
    for (const auto& r : rects) regions.register_region(r.rect, ui::mouse::MouseTarget::Toast);
    reconcile(rects, selected_toast);
}

}  // namespace qarv::ui::toast

namespace qarv::ui::notice {

namespace {

bool expired(const Notice& n, Clock::time_point now) { return n.expires_at && *n.expires_at <= now; }

// Removes line breaks without putting a space in their place, so "a", a newline and "b" become
// "ab". Both width and draw use this form, which keeps the reserved columns in step with the text
// drawn.
std::string joined(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

void show_with_severity(Notice& notice, std::string text, std::uint64_t seconds, std::uint8_t severity,
                        Clock::time_point now) {
    notice.text = std::move(text);
    notice.expires_at = now + std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, INT32_MAX)));
    notice.severity = severity;
}

void copied(Notice& notice, bool clipboard_ok, Clock::time_point now) {
    std::string text = clipboard_ok ? "Copied to clipboard"
                                    : "Copied · if paste fails, hold Shift (Option in iTerm2, Fn in Terminal.app) "
                                      "while selecting for native copy";
    show_with_severity(notice, std::move(text), 4, 0, now);
}

std::uint16_t width(Notice& notice, Clock::time_point now) {
    if (!notice.text) return 0;
    if (expired(notice, now)) {
        notice = Notice{};
        return 0;
    }
    return static_cast<std::uint16_t>(std::min<std::size_t>(tui::display_width(joined(*notice.text)), 65535));
}

void draw(Notice& notice, tui::Buffer& buf, tui::Rect area, Clock::time_point now) {
    if (!notice.text) return;
    if (expired(notice, now)) {
        notice = Notice{};
        return;
    }
    // With no rows, the last-row sum below would give the row above the area.
    if (area.height == 0) return;
    using tui::Modifier;
    tui::Style style;
    switch (notice.severity) {
        case 1:
            style = tui::Style{}.with_fg(theme::warning()).remove(Modifier::DIM);
            break;
        case 2:
            style = tui::Style{}.with_fg(theme::error()).remove(Modifier::DIM);
            break;
        // Any severity other than 1 or 2 is styled as info.
        default:
            style = theme::is_ansi() ? tui::Style{}.with_fg(theme::muted()).add(Modifier::DIM).remove(Modifier::BOLD)
                                     : tui::Style{}.with_fg(theme::muted()).remove(Modifier::BOLD | Modifier::DIM);
            break;
    }
    tui::Rect row(area.x, static_cast<std::uint16_t>(area.y + area.height - 1), area.width, 1);
    // A notice wider than its room is cut with "…" rather than left to run over.
    tui::Paragraph(tui::Text(tui::Line(utils::text::ellipsize(joined(*notice.text), area.width), style)))
        .alignment(tui::Alignment::Right)
        .render(row, buf);
}

}  // namespace qarv::ui::notice
