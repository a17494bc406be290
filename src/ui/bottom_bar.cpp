/*
 * Paints one row of the screen and then reads the selection back out of it. The left text and the
 * token figures go into the buffer first; the selection is then clipped, widened to words or the
 * line, and its text collected from the painted cells. That order matters: the selected text is
 * whatever this draw put on screen, and a pending copy is served only after it is refreshed. The
 * selection object belongs to the caller and is cleared here when it covers nothing.
 */
#include "ui/bottom_bar.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"
#include "utils/paths.hpp"

namespace qarv::ui::bottom_bar {

namespace {

using tui::Line;
using tui::Span;

bool word_cell(const tui::Buffer& buf, int x, std::uint16_t y) {
    // Checked before the cast, which would turn -1 into column 65535.
    if (x < 0 || x > 65535) return false;
    const auto* cell = buf.cell(static_cast<std::uint16_t>(x), y);
    if (!cell || cell->symbol().empty()) return false;
    auto c = static_cast<unsigned char>(cell->symbol()[0]);
    // Only the first byte is looked at: from 0x80 up it belongs to a non-ASCII character, which
    // counts as part of a word. A "/" does not, so a word selection in a path stops at the
    // slashes.
    return c >= 0x80 || std::isalnum(c) || c == '_';
}

bool blank_cell(const tui::Buffer& buf, int x, std::uint16_t y) {
    const auto* cell = buf.cell(static_cast<std::uint16_t>(x), y);
    return !cell || cell->symbol().empty() || cell->symbol() == " ";
}

int word_start(const tui::Buffer& buf, int x, int lowest, std::uint16_t y) {
    while (x > lowest && word_cell(buf, x - 1, y)) --x;
    return x;
}

int word_end(const tui::Buffer& buf, int x, int highest, std::uint16_t y) {
    // An end on a blank or a slash stays there instead of running into the next word.
    if (!word_cell(buf, x, y) || x >= highest) return x;
    while (x < highest && word_cell(buf, x + 1, y)) ++x;
    return x;
}

std::string right_text(const BarView& v) {
    if (v.context_window == 0) return {};
    // Only the ratio is capped, not the counts: 250000 of 200000 reads "250k/200k tokens (100%)".
    double ratio = std::min(static_cast<double>(v.context_tokens) / static_cast<double>(v.context_window), 1.0);
    double pct = std::round(ratio * 100.0);
    auto p = static_cast<std::uint64_t>(std::clamp(std::isnan(pct) ? 0.0 : pct, 0.0, 100.0));
    return format_token_count(v.context_tokens) + "/" + format_token_count(v.context_window) + " tokens (" +
           std::to_string(p) + "%)";
}

}  // namespace

std::string format_token_count(std::uint64_t n) {
    if (n < 1000) return std::to_string(n);
    // Thousands are cut, not rounded, so 1999 gives "1k" and 999999 gives "999k"; millions are
    // rounded to one decimal, so 1960000 gives "2.0M".
    if (n < 1000000) return std::to_string(n / 1000) + "k";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1000000.0);
    return buf;
}

void honor_pending_copy(std::optional<ui::selection::state::BarSelection>& selection, bool auto_copy, const CopyFn& copy) {
    if (!selection || !selection->copy_pending) return;
    if (!selection->text.empty() && auto_copy && copy) copy(selection->text);
    // Cleared even when nothing was copied, so a request does not fire on a later draw.
    selection->copy_pending = false;
}

void draw(const BarView& v, std::optional<ui::selection::state::BarSelection>& selection, bool auto_copy, const CopyFn& copy,
          ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area, const EnvLookup& env) {
    if (!area.is_empty()) regions.register_region(area, ui::mouse::MouseTarget::BottomBar);
    std::string cwd = v.replaying ? std::string(kReplayCwd)
                                  : v.cwd ? utils::paths::collapse_home(*v.cwd, env) : std::string("-");
    std::string pid = v.replaying ? std::string(kReplayPidLabel) : " [PID " + std::to_string(v.pid) + "]";

    const auto muted = theme::muted_style();
    Line left;
    // Shown for less than one second after arming; a `now` earlier than `armed_at` does not count,
    // though its negative difference would pass the first time test.
    bool confirming = v.quit && v.now - v.quit->armed_at < std::chrono::seconds(1) && v.now >= v.quit->armed_at;
    if (confirming) {
        std::string tail = " again to quit";
        if (!v.quit->message.empty()) tail += " (" + v.quit->message + ")";
        left = Line({Span("Press ", muted), Span(v.quit->key, tui::Style{}.with_fg(theme::primary())),
                     Span(std::move(tail), muted), Span(pid, muted)});
    } else {
        left = Line(Span(cwd + pid, muted));
    }
    const int ax = area.x;
    const int right_end = ax + area.width;
    int left_w = std::min<int>(area.width, left.width());
    std::string right = right_text(v);
    // The left text has priority and one column stays free after it. In a bar 40 wide at column 0,
    // with 30 columns on the left and 21 on the right, the start is max(19, 31) = 31 and 9 columns
    // remain; a left text of 40 columns gives 40, and the right one is dropped.
    int right_start = std::max(right_end - static_cast<int>(tui::display_width(right)),
                               std::min(right_end, ax + left_w + 1));
    if (area.height > 0) {
        buf.set_line(area.x, area.y, left, static_cast<std::size_t>(left_w));
        if (right_start < right_end) {
            buf.set_line(static_cast<std::uint16_t>(right_start), area.y, Line(Span(right, muted)),
                         static_cast<std::size_t>(right_end - right_start));
        }
    }

    if (!selection) return;
    // Anchor and cursor may come in either order; both ends are inclusive and clipped to the bar.
    int lo = std::max(ax, static_cast<int>(std::min(selection->anchor, selection->cursor)));
    int hi = std::min(static_cast<int>(std::max(selection->anchor, selection->cursor)), right_end - 1);
    const std::uint16_t y = area.y;
    if (lo <= hi && area.height > 0) {
        switch (selection->granularity) {
            case ui::selection::state::Granularity::Characters:
                break;
            case ui::selection::state::Granularity::Words:
                lo = word_start(buf, lo, ax, y);
                hi = word_end(buf, hi, right_end - 1, y);
                break;
            case ui::selection::state::Granularity::Lines:
                lo = ax;
                while (lo < right_end && blank_cell(buf, lo, y)) ++lo;
                hi = right_end - 1;
                while (hi >= ax && blank_cell(buf, hi, y)) --hi;
                break;
        }
    }
    // A bar of nothing but blanks makes the two ends cross in the Lines case, which ends the
    // selection here.
    if (lo > hi || area.height == 0) {
        selection.reset();
        return;
    }
    std::string text;
    for (int x = lo; x <= hi; ++x) {
        if (const auto* cell = buf.cell(static_cast<std::uint16_t>(x), y)) text += cell->symbol();
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    selection->text = std::move(text);
    honor_pending_copy(selection, auto_copy, copy);
    const auto sel = tui::Style{}.with_fg(theme::registry::selection_fg()).with_bg(theme::selection_bg());
    buf.set_style(tui::Rect(static_cast<std::uint16_t>(lo), y, static_cast<std::uint16_t>(hi - lo + 1), 1), sel);
}

}  // namespace qarv::ui::bottom_bar
