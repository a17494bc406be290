/*
 * Advances the loading animation and composes the row that shows it. LoadingAnim::tick moves the
 * snake and the colour sweep in one step; indicator_line then combines the snake's braille, the
 * label coloured by position, and the hints chosen from the view. draw and width_on_last_row both
 * go through indicator_row and indicator_line, so they agree on where and whether the row appears.
 * begin_action_required and end_action_required bracket a wait: between them the label is replaced
 * and the time elapsed reports stands still.
 */
#include "ui/loading.hpp"

#include <algorithm>
#include <string_view>

#include "tui/unicode.hpp"
#include "ui/rng.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::loading {

namespace {

using braille_renderer::Dot;
using tui::Modifier;
using tui::Span;
using tui::Style;

bool inside(Dot d) { return d.x >= 0 && d.x <= 3 && d.y >= 0 && d.y <= 3; }
// Adding two int16 values gives an int, so the casts are needed for the braces, which reject
// narrowing.
Dot plus(Dot a, Dot b) { return {static_cast<std::int16_t>(a.x + b.x), static_cast<std::int16_t>(a.y + b.y)}; }

// The label split into its characters (code points).
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        tui::decode_utf8(text.substr(i), len);
        // Counts at least one byte even if the decoder reports zero, so the loop always advances
        // and ends.
        len = std::max<std::size_t>(len, 1);
        out.emplace_back(text.substr(i, len));
        i += len;
    }
    return out;
}

Style fg(tui::Color c) { return Style{}.with_fg(c); }

}  // namespace

namespace snake {

Snake::Snake() : Snake(rng::clock_seed()) {}

// Starts bent and heading right, so the first tick goes straight to (2, 0) whatever the seed. tick
// reads cells_[1], so the body must keep at least two cells.
Snake::Snake(std::uint64_t seed) : cells_{{1, 0}, {0, 0}, {0, 1}}, rng_(seed) {}

void Snake::tick() {
    // A turn leaves four cells for one frame; this tick only drops the tail, and the head stays
    // where it is.
    if (cells_.size() > 3) {
        cells_.resize(3);
        return;
    }
    const Dot head = cells_[0];
    const Dot d{static_cast<std::int16_t>(head.x - cells_[1].x), static_cast<std::int16_t>(head.y - cells_[1].y)};
    bool same_x = std::all_of(cells_.begin(), cells_.end(), [&](Dot c) { return c.x == head.x; });
    bool same_y = std::all_of(cells_.begin(), cells_.end(), [&](Dot c) { return c.y == head.y; });
    Dot chosen = d;
    // A bent body keeps its direction while the cell ahead is inside. Only a straight body, or one
    // facing the edge, reaches the random choice, so a turn is followed by a straight step when
    // there is room.
    if (!(!same_x && !same_y && inside(plus(head, d)))) {
        std::vector<Dot> kept;
        // Tries ahead and the two quarter turns; reversing is left out because the neck is there.
        // With the head at (2, 0) and d = (1, 0), the targets are (3, 0), (2, 1) and (2, -1), and
        // the last falls outside the grid.
        for (Dot cand : {d, Dot{static_cast<std::int16_t>(-d.y), d.x}, Dot{d.y, static_cast<std::int16_t>(-d.x)}}) {
            Dot target = plus(head, cand);
            if (inside(target) && std::find(cells_.begin(), cells_.end(), target) == cells_.end()) {
                kept.push_back(cand);
            }
        }
        if (!kept.empty()) chosen = kept[rng::next(rng_) % kept.size()];
    }
    cells_.insert(cells_.begin(), plus(head, chosen));
    // Going straight drops the tail at once and keeps three cells. A turn keeps it, so the corner
    // shows with four cells until the next tick trims it.
    if (chosen == d) cells_.pop_back();
}

std::string Snake::render() const {
    return braille_renderer::render_braille(braille_renderer::Dots(cells_.begin(), cells_.end()), 4, 4);
}

}  // namespace snake

std::string format_elapsed(std::uint64_t s) {
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
    // Hours are not folded into days and nothing is zero-padded: 90000 gives "25h0m0s".
    return std::to_string(s / 3600) + "h" + std::to_string(s % 3600 / 60) + "m" + std::to_string(s % 60) + "s";
}

LoadingAnim::LoadingAnim(std::string label) : label_(std::move(label)) {}

void LoadingAnim::set_label(const std::string& text) {
    // During a wait the new label is held for end_action_required to restore. The wait's own text
    // is ignored here, or it would come back as the label afterwards.
    if (action_label_) {
        if (text != *action_label_) saved_label_ = text;
        return;
    }
    label_ = text;
}

void LoadingAnim::begin_action_required(const std::string& text, Instant now) {
    // A second call during a wait changes only the text. Saving again would store the first wait's
    // text as the label to restore, and moving paused_since_ would count part of the wait as work.
    if (!action_label_) {
        saved_label_ = label_;
        paused_since_ = now;
    }
    action_label_ = text;
    label_ = text;
}

void LoadingAnim::end_action_required(Instant now) {
    if (!action_label_) return;
    action_label_.reset();
    if (paused_since_) {
        if (now > *paused_since_) paused_total_ += now - *paused_since_;
        paused_since_.reset();
    }
    label_ = saved_label_ ? *saved_label_ : "Generating";
    saved_label_.reset();
}

Clock::duration LoadingAnim::elapsed(Instant start, Instant now) const {
    // During a wait time is measured up to its start; finished waits are subtracted below. With
    // start at 0 s and a wait from 10 s to 25 s, the result is 10 s at 20 s and 15 s at 30 s. It
    // never goes below zero.
    Instant end = paused_since_ ? *paused_since_ : now;
    Clock::duration d = end > start ? end - start : Clock::duration::zero();
    return d > paused_total_ ? d - paused_total_ : Clock::duration::zero();
}

void LoadingAnim::tick() {
    snake_.tick();
    tick_ += 1;
    // The sweep covers n + 2 positions: snake, n characters and ellipsis. At tick_ = n + 2 all of
    // them already show the next colour, so moving phase_ and resetting tick_ one step later
    // causes no jump.
    if (tick_ > characters(label_).size() + 2) {
        phase_ += dir_;
        // Turns round at both ends, so phase_ runs 0, 1, 2, 3, 4, 3, 2, 1, 0. At 4 dir_ is already
        // -1 and at 0 it is 1, which keeps phase_ + dir_ within the gradient.
        if (phase_ < 1 || phase_ > 3) dir_ = -dir_;
        tick_ = 0;
    }
}

tui::Color LoadingAnim::color_at(std::size_t i) const {
    // Positions the sweep has passed take the next colour. With phase_ 1, dir_ 1 and tick_ 3,
    // positions 0 to 2 use colour 2 and the rest colour 1.
    int index = i < tick_ ? phase_ + dir_ : phase_;
    return GRADIENT[static_cast<std::size_t>(std::clamp(index, 0, 4))];
}

std::optional<tui::Line> indicator_line(const LoadingAnim& anim, const IndicatorView& v) {
    // The order of these tests sets the priority: a viewed child replaces everything about the
    // main session, even a startup failure.
    if (v.viewed_child) {
        if (!v.viewed_child->label) return std::nullopt;
        return tui::Line({Span(anim.snake().render(), fg(anim.color_at(0))), Span(" "),
                          Span(*v.viewed_child->label, fg(anim.color_at(1)))});
    }
    if (v.status == Status::Halted && !v.server_closed) {
        std::string msg = " Failed to initialize: " + (v.startup_error ? *v.startup_error : std::string("unknown error"));
        return tui::Line(Span(std::move(msg), fg(theme::error())));
    }
    // A hand-over or a loading command shows the row even when idle or halted, but the startup
    // picker below still hides it.
    bool active = v.handover_loading || v.command_loading;
    if (!active && (v.status == Status::Halted || v.status == Status::Idle)) return std::nullopt;
    if (v.status == Status::Starting && v.startup_picker_active) return std::nullopt;

    tui::Line line;
    line.push(Span(anim.snake().render(), fg(anim.color_at(0))));
    line.push(Span(" "));
    auto chars = characters(anim.label());
    for (std::size_t i = 0; i < chars.size(); ++i) line.push(Span(chars[i], fg(anim.color_at(i + 1))));
    line.push(Span("… ", fg(anim.color_at(chars.size() + 1))));
    if (v.command_loading && !v.shell_started) return line;

    const Style key = Style{}.with_fg(theme::primary()).add(Modifier::BOLD);
    const Style txt = theme::muted_style();
    if (v.status == Status::Starting) {
        if (v.has_removable_queued) {
            line.push(Span("(", txt));
            line.push(Span("Ctrl+C", key));
            line.push(Span(" to cancel last queued message)", txt));
        }
        return line;
    }
    Clock::duration since{};
    // A running shell command's time wins over the turn's, and the turn's over the hand-over's.
    // With none of them set the row shows 0s.
    if (v.shell_started)
        since = anim.elapsed(*v.shell_started, v.now);
    else if (v.status == Status::Busy && v.busy_since)
        since = anim.elapsed(*v.busy_since, v.now);
    else if (v.handover_since)
        since = anim.elapsed(*v.handover_since, v.now);
    auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    line.push(Span("(" + format_elapsed(secs) + " ", txt));
    // With a removable queued message the two keys differ: Esc interrupts and Ctrl+C cancels the
    // message. Otherwise both interrupt.
    if (v.has_removable_queued) {
        line.push(Span("Esc", key));
        line.push(Span(" to interrupt · ", txt));
        if (v.running_turn_known) {
            line.push(Span("Enter", key));
            line.push(Span(" to steer · ", txt));
        }
        line.push(Span("Ctrl+C", key));
        line.push(Span(" to cancel last queued message)", txt));
    } else {
        line.push(Span("Esc/Ctrl+C", key));
        line.push(Span(" to interrupt)", txt));
    }
    if (v.typing_pause) {
        line.push(Span(" typing detected, waiting…", Style{}.add(Modifier::DIM | Modifier::ITALIC)));
    }
    return line;
}

namespace {

// The row of `area` the indicator is drawn on.
std::uint16_t indicator_row(const IndicatorView& view, tui::Rect area) {
    // In an area of two rows both cases give the same row, so a busy indicator also counts as
    // being on the last one.
    const bool last_row = view.status == Status::Starting || view.status == Status::Halted;
    return static_cast<std::uint16_t>(last_row ? area.y + area.height - 1 : area.y + 1);
}

}  // namespace

void draw(const LoadingAnim& anim, const IndicatorView& view, tui::Buffer& buf, tui::Rect area) {
    if (area.height < 2) return;
    auto line = indicator_line(anim, view);
    if (!line) return;
    buf.set_line(area.x, indicator_row(view, area), *line, area.width);
}

std::uint16_t width_on_last_row(const LoadingAnim& anim, const IndicatorView& view, tui::Rect area) {
    // The height test comes first and matches the one in draw, so an area too small to draw in
    // reports no width.
    if (area.height < 2 || indicator_row(view, area) != area.y + area.height - 1) return 0;
    const auto line = indicator_line(anim, view);
    if (!line) return 0;
    return static_cast<std::uint16_t>(std::clamp(line->width(), 0, 65535));
}

}  // namespace qarv::ui::loading

namespace qarv::ui::narrator {

void draw(bool summarizing, std::uint64_t counter, tui::Buffer& buf, tui::Rect area) {
    static constexpr std::string_view kGlyphs[8] = {"█", "▇", "▆", "▅", "▄", "▃", "▂", "▁"};
    if (!summarizing || area.height < 2 || area.width < 1) return;
    using tui::Modifier;
    using tui::Span;
    using tui::Style;
    // The block shrinks from full to lowest over eight counts, then jumps back to full.
    tui::Line line({Span(kGlyphs[counter % 8], Style{}.with_fg(tui::Color::hex(0xff8205)).add(Modifier::BOLD)),
                    Span(" summarizing "),
                    Span("Esc/Ctrl+C", Style{}.with_fg(theme::primary()).add(Modifier::BOLD)),
                    Span(" to stop", Style{}.add(Modifier::DIM))});
    buf.set_line(area.x, static_cast<std::uint16_t>(area.y + 1), line, area.width);
}

}  // namespace qarv::ui::narrator
