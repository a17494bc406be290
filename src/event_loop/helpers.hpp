// Helpers of the event loop: command results, the frame tick and the replay
// idle marker.
//
//   helpers::apply_command(app, client, std::move(event));
//   auto flags = helpers::redraw_frame(app, client, file_index_version, terminal, state.replay);
//   helpers::replay_marker(app, state, state.replay, state.settle_busy, flags.scrolling, flags.paging,
//                          flags.completion_waiting, terminal.backend());
//   helpers::after_frame(state, flags);
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "event_loop/keys.hpp"
#include "rt/watch.hpp"
#include "server/process.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::commands::event {
struct CommandEvent;
}

namespace qarv::event_loop::helpers {

// The replay idle marker: OSC 5379 "qarv-idle", ended by BEL (17 bytes).
inline constexpr std::string_view kIdleMarker = "\x1b]5379;qarv-idle\x07";

// Draws one frame inside a synchronized update: "\x1b[?2026h" before it,
// "\x1b[?2026l" and a flush after it, so the terminal shows the frame at once.
// A frame that changes nothing on screen writes nothing. When drawing fails the
// update is still ended (best effort) and the error passed on.
void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render);
// The application's frame: drawn as above, then the pointer shape brought up
// to date and the window title and bell written (outside the update). Throws
// what drawing throws; the pointer and the notifier are then left alone.
void draw_synchronized(tui::Terminal& terminal, app::App& app);

// What a drawn frame leaves for the next ticks.
struct FrameFlags {
    bool scrolling = false;           // the eased scroll position has not reached its target
    bool paging = false;              // a batch of older history was laid out in this frame
    bool completion_waiting = false;  // a file completion waits for the file index's first listing
    bool background_waiting = false;  // a path ranking or a grammar compile is under way off the loop
    bool held_back = false;           // the terminal has not taken the whole frame yet
    bool operator==(const FrameFlags&) const = default;
};

// The frame tick: completion follows a new file listing, the next batch of
// older history is revealed, the scroll eases one step (jumps in replay),
// the frame is drawn, and an older-history page is requested when the view
// reached the top. Throws what drawing throws (a failed terminal write).
FrameFlags redraw_frame(app::App& app, server::process::Client& client,
                        rt::WatchReceiver<std::uint64_t>& file_index_version, tui::Terminal& terminal,
                        bool replay);

// The replay check after a frame. Does nothing unless `replay`, something changed
// since the last marker (`settle_pending`), completion is not waiting and the
// marker is not held. Then clears `idle_marker_sent` while scrolling, paging, a
// selection auto-scroll or track paging runs or the application is not idle (not
// settled with `settle_busy`); otherwise writes the idle marker to `out` (and
// flushes) once per quiet spell. True when the marker was written.
bool replay_marker(const app::App& app, keys::LoopState& state, bool replay, bool settle_busy, bool scrolling,
                   bool paging, bool completion_waiting, tui::Backend& out);
// Writes the idle marker to standard output; errors are ignored.
void emit_idle_marker();

// The loop's flags after a frame and its replay check: drawing goes on every tick
// while the scroll eases or completion waits; a change stays pending for the
// replay check only while scrolling or paging goes on.
void after_frame(keys::LoopState& state, const FrameFlags& flags);

// Applies the result of a slash command. Its task is counted finished first
// (the event's in-flight guard is released), the command-loading indicator is
// switched off unless a shell command still runs, then the result is applied.
void apply_command(app::App& app, server::process::Client& client, commands::event::CommandEvent event);

}  // namespace qarv::event_loop::helpers
