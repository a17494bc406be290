// Mouse routing: hit-testing each event against the regions the last frame
// registered, the left button's capture from press to release, the wheel,
// and the scrollbars (thumb drags and paging with a held press on the track).
//
//   if (auto target = mouse::route(app, event)) mouse::dispatch::dispatch(app, client, loaded, *target, event);
//   mouse::cancel_capture(app);               // a key press, focus lost
//   mouse::is_track_paging(app); mouse::repeat_track_page(app);   // the 50 ms tick
//   mouse::register_region(app, area, target); mouse::target_at(app, col, row);
#pragma once

#include <cstdint>
#include <optional>

#include "ui/mouse/regions.hpp"
#include "rt/channel.hpp"
#include "tui/input.hpp"
#include "ui/scrollbar/state.hpp"
#include "utils/scroll.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}
namespace qarv::config_fields {
struct Loaded;
}

namespace qarv::mouse {

// What the left button is held on, in one byte: a target code 0-27, the
// thumb of a scrollbar or a scrollbar's track.
class Capture {
public:
    static constexpr std::uint8_t kThumb = 28;
    static constexpr std::uint8_t kTrack = 29;

    static Capture target(ui::mouse::MouseTarget t) { return Capture(static_cast<std::uint8_t>(t)); }
    static Capture thumb() { return Capture(kThumb); }
    static Capture track() { return Capture(kTrack); }

    bool is_thumb() const { return code_ == kThumb; }
    bool is_track() const { return code_ == kTrack; }
    std::optional<ui::mouse::MouseTarget> as_target() const {
        if (code_ >= ui::mouse::kTargetCount) return std::nullopt;
        return static_cast<ui::mouse::MouseTarget>(code_);
    }
    std::uint8_t code() const { return code_; }
    bool operator==(const Capture&) const = default;

private:
    explicit Capture(std::uint8_t code) : code_(code) {}
    std::uint8_t code_;
};

// A thumb drag: the pressed bar's state with its drag start.
struct ThumbDrag {
    ui::scrollbar::state::State state;
    std::optional<std::uint64_t> last_position;
    std::uint64_t max_scroll = 0;  // total - viewport at the press
    ui::mouse::MouseTarget target = ui::mouse::MouseTarget::Background;

    bool active() const { return state.geometry().has_value() && state.dragging(); }
};

namespace scrollbar {

// A held press on a track, repeated by the 50 ms tick.
struct Track {
    ui::scrollbar::state::State state;  // position is the track's own
    std::uint16_t column = 0;           // the pointer cell, moved by drags
    std::uint16_t row = 0;
    ui::scrollbar::state::TrackSide side = ui::scrollbar::state::TrackSide::Below;
    ui::mouse::MouseTarget target = ui::mouse::MouseTarget::Background;
    std::uint8_t countdown = 0;  // ticks before repetition starts
};

inline constexpr std::uint8_t kTrackDelayTicks = 6;

// Writes a scrollbar position into the target's own state, limited to `maximum`.
void apply_position(app::App& app, ui::mouse::MouseTarget target, std::uint64_t position, std::uint64_t maximum);

}  // namespace scrollbar

enum class Shape : std::uint8_t { Default = 0, Pointer = 1, Text = 2, Grabbing = 3 };

struct MouseState {
    ui::mouse::Regions regions;  // of the frame last drawn
    std::optional<Capture> capture;
    std::optional<ThumbDrag> thumb;
    std::optional<scrollbar::Track> track;
    std::optional<tui::Position> hover;  // the last pointer move
    Shape shape_sent = Shape::Default;   // the pointer shape written last

    bool is_dragging_scrollbar() const { return capture && capture->is_thumb(); }
};

void register_region(app::App& app, tui::Rect area, ui::mouse::MouseTarget target);
std::optional<ui::mouse::MouseTarget> target_at(const app::App& app, std::uint16_t column, std::uint16_t row);
bool scrollbar_at(const app::App& app, std::uint16_t column, std::uint16_t row);

// Routes one event; a result is handed to `dispatch::dispatch`.
std::optional<ui::mouse::MouseTarget> route(app::App& app, const tui::MouseEvent& event);
// Drops the capture (and a selection drag it held), the thumb drag and the track.
void cancel_capture(app::App& app);
// Shift+Up/Down: drops the text selections and moves the transcript's scroll
// target `rows` up (negative: down), saturating at 0 and 65535.
void scroll_chat(app::App& app, std::int32_t rows);

bool is_track_paging(const app::App& app);
// One tick of a held track press.
void repeat_track_page(app::App& app);

namespace dispatch {

// Runs the target's action for a routed event; `loaded` reaches the screens
// that save at once on a press (the setting editor's choices).
void dispatch(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
              ui::mouse::MouseTarget target, const tui::MouseEvent& event);
// Expands or collapses the tool-call entry drawn on `row`.
void toggle_effect_at(app::App& app, std::uint16_t row);
// The anchor of a toggle clicked on screen row `row`: the visible entry holding
// that row (relative to the transcript's top); none when no entry does.
std::optional<utils::scroll::ScrollAnchor> anchor_toggle(const app::App& app, std::uint16_t row, const std::string& id,
                                                         bool expanded);

}  // namespace dispatch

}  // namespace qarv::mouse
