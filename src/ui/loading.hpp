// The loading row's indicator: the two-character snake spinner, the shimmering
// activity label, the elapsed time and the key hints; the narrator's spinner;
// and `LoadingAnim`, the per-view animation state the event handlers update.
//
// Drawing reads the application state through `IndicatorView`, which the
// event loop fills from its state each frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/style.hpp"
#include "ui/braille_renderer.hpp"

namespace qarv::ui::loading {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Yellow to red; used as RGB whatever the theme.
inline constexpr std::array<tui::Color, 5> GRADIENT = {
    tui::Color::hex(0xffd800), tui::Color::hex(0xffaf00), tui::Color::hex(0xff8205),
    tui::Color::hex(0xfa500f), tui::Color::hex(0xe10500)};

namespace snake {

// The spinner's body on a 4 x 4 dot grid, head first.
class Snake {
public:
    Snake();  // seeded from the clock
    explicit Snake(std::uint64_t seed);
    void tick();
    // One line of two braille characters.
    std::string render() const;
    const std::vector<braille_renderer::Dot>& cells() const { return cells_; }

private:
    std::vector<braille_renderer::Dot> cells_;
    std::uint64_t rng_;
};

}  // namespace snake

// "59s", "1m1s", "1h1m1s".
std::string format_elapsed(std::uint64_t seconds);

class LoadingAnim {
public:
    explicit LoadingAnim(std::string label = "Initializing");

    void set_label(const std::string& text);
    void begin_action_required(const std::string& text, Instant now = Clock::now());
    void end_action_required(Instant now = Clock::now());
    // Time since `start` without the time spent waiting for the user.
    Clock::duration elapsed(Instant start, Instant now = Clock::now()) const;
    // One animation step (every 100 ms while busy).
    void tick();
    // Colour of position i: 0 the snake, 1..n the label, n + 1 the ellipsis.
    tui::Color color_at(std::size_t i) const;

    const std::string& label() const { return label_; }
    const std::optional<std::string>& action_label() const { return action_label_; }
    const snake::Snake& snake() const { return snake_; }
    int phase() const { return phase_; }

private:
    snake::Snake snake_;
    std::string label_;
    std::optional<std::string> action_label_;
    std::optional<std::string> saved_label_;
    Clock::duration paused_total_{};
    std::optional<Instant> paused_since_;
    int phase_ = 0;
    std::uint64_t tick_ = 0;
    int dir_ = 1;
};

enum class Status { Starting, Halted, Idle, Busy };

// A viewed subagent: its loading-row label ("Running", "Waiting for input"),
// none for a child that is not working.
struct ViewedChild {
    std::optional<std::string> label;
};

// What the indicator reads of the application state.
struct IndicatorView {
    Status status = Status::Starting;
    std::optional<Instant> busy_since;
    bool server_closed = false;
    std::optional<std::string> startup_error;
    // Set while a subagent transcript is viewed.
    std::optional<ViewedChild> viewed_child;
    // A remote-workspace hand-over is loading, since this instant.
    bool handover_loading = false;
    std::optional<Instant> handover_since;
    bool command_loading = false;
    bool startup_picker_active = false;
    // Start of the running shell command, when one runs.
    std::optional<Instant> shell_started;
    bool has_removable_queued = false;
    bool running_turn_known = false;
    // A question is held back, or approvals wait while no dialog is shown.
    bool typing_pause = false;
    Instant now = Clock::now();
};

// The indicator's line; empty (no spans) when nothing is drawn.
std::optional<tui::Line> indicator_line(const LoadingAnim& anim, const IndicatorView& view);
// Draws the indicator on its row of `area` (nothing below 2 rows).
void draw(const LoadingAnim& anim, const IndicatorView& view, tui::Buffer& buf, tui::Rect area);
// The columns the indicator takes on the last row of `area`, the row the
// notice shares with it: 0 when it is drawn on another row or not at all.
std::uint16_t width_on_last_row(const LoadingAnim& anim, const IndicatorView& view, tui::Rect area);

}  // namespace qarv::ui::loading

namespace qarv::ui::narrator {

// The narrator's spinner and stop hint on the area's second row, while a
// narration is being summarized; `counter` is the narration counter.
void draw(bool summarizing, std::uint64_t counter, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::narrator
