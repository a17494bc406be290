/*
 * Carries out the frame tick and turns finished command results into changes of the application
 * state. In a tick, redraw_frame updates the view, draws it and returns flags, which replay_marker
 * and then after_frame weigh against the shared LoopState. That order matters: replay_marker tests
 * settle_pending, which after_frame clears on a quiet frame, so the reverse order would suppress
 * the marker. Command results arrive through apply_command, which picks a branch by payload type
 * and leaves most of the work to the command's own module.
 */
#include "event_loop/helpers.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/fd_io.hpp"
#include "commands/clear.hpp"
#include "commands/shell.hpp"
#include "commands/compact.hpp"
#include "commands/event/event.hpp"
#include "commands/retry.hpp"
#include "commands/simple.hpp"
#include "config/voice_app.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "startup/banners.hpp"
#include "startup/post_ready.hpp"
#include "mouse/mouse.hpp"
#include "mouse/pointer.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "resume_picker/resume_picker.hpp"
#include "selection/selection.hpp"
#include "teleport/teleport.hpp"
#include "terminal/terminal_notifier.hpp"
#include "transcript/local.hpp"
#include "utils/scroll.hpp"
#include "transcript/older_history.hpp"
#include "ui/highlight.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"
#include "subagents/view.hpp"

namespace qarv::event_loop::helpers {

namespace {

namespace ev = commands::event;

// Built from the transcript's revision, so revision 12 gives "rs-command-12". The caller takes it
// once, before the payload changes the transcript.
std::string command_id(const app::App& app) {
    return fmt::format("rs-command-{}", app.view->transcript.revision());
}

void store_reads(app::App& app, const ev::AccountReads& reads) { app.account_reads = reads; }

// Older history is asked for when the main transcript is scrolled to its top.
void page_older_history(app::App& app, server::process::Client& client) {
    if (!app.executor) return;
    const auto& vp = app.view->transcript_viewport;
    older_history::ViewState view;
    // The offset counts rows up from the bottom: 100 rows in a viewport of 30 reach the top at
    // offset 70. Content shorter than the viewport counts as at the top even at offset 0.
    view.at_top = vp.content_rows <= std::uint32_t{vp.viewport_rows} + app.view->scroll_offset;
    // Clamped before the narrowing cast: 70000 rows become 65535, where the bare cast would wrap
    // to 4464.
    view.layout_height = static_cast<std::uint16_t>(std::min<utils::scroll::Row>(vp.content_rows, 65535));
    view.main_chat_shown = !subagents::view::is_viewing(app);
    view.cache_waiting = app.view->cache.history_start().has_value();
    // The callback holds its own shared pointer to the client, so the client lives at least as
    // long as the callback is kept.
    older_history::load_older_history_page(
        app.older_history, app.view->transcript, view, app.executor,
        [c = client.shared_from_this()](std::string method, server::json::Json params) -> asio::awaitable<server::json::Json> {
            co_return co_await c->request(std::move(method), std::move(params));
        },
        app.in_flight);
}

}  // namespace

void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render) {
    terminal.draw_synchronized(render);
}

void draw_synchronized(tui::Terminal& terminal, app::App& app) {
    terminal.draw_synchronized([&app](tui::Frame& frame) { app.draw(frame); });
    pointer::sync(app);
    terminal_notifier::flush(app.notifier);
}

FrameFlags redraw_frame(app::App& app, server::process::Client& client,
                        rt::WatchReceiver<std::uint64_t>& file_index_version, tui::Terminal& terminal, bool replay) {
    FrameFlags flags;
    // Runs before the draw so that a new file listing already shows in this frame.
    completion_manager::sync_files(app, file_index_version);
    flags.paging = app.view->cache.advance_history(app.view->transcript);
    auto& view = *app.view;
    if (replay) {
        // Replay meets the target before drawing, so no easing frames delay the idle marker.
        view.scroll_offset = view.scroll_target;
    } else {
        utils::scroll::ease_scroll(view.scroll_offset, view.scroll_target);
    }
    draw_synchronized(terminal, app);
    // Compared only after the draw, which gets the application mutable and may move either value.
    flags.scrolling = view.scroll_offset != view.scroll_target;
    page_older_history(app, client);
    // A path completion waits until the workspace has been listed once.
    flags.completion_waiting = file_index_version.borrow() == 0 && completion_manager::active_is_file(app);
    // Paths ranked and grammars compiled off the loop wake it when done.
    flags.background_waiting = completion_manager::ranking_pending(app) || ui::highlight::compiling();
    flags.held_back = terminal.backend().pending();
    return flags;
}

bool replay_marker(const app::App& app, keys::LoopState& state, bool replay, bool settle_busy, bool scrolling,
                   bool paging, bool completion_waiting, tui::Backend& out) {
    // Leaving here keeps idle_marker_sent as it was, so a held marker or a waiting completion does
    // not start a new quiet spell.
    if (!replay || !state.settle_pending || completion_waiting || state.marker_hold) return false;
    const bool ready = settle_busy ? app.is_settled() : app.is_idle();
    if (scrolling || paging || !ready || ui::selection::state::is_auto_scrolling(*app.selection) || mouse::is_track_paging(app)) {
        // Activity rearms the marker. With settle_pending set, a busy frame clears this flag, the
        // next quiet one writes the marker and sets it, and a further quiet one writes nothing.
        state.idle_marker_sent = false;
        return false;
    }
    if (state.idle_marker_sent) return false;
    out.write_raw(kIdleMarker);
    out.flush();
    state.idle_marker_sent = true;
    return true;
}

// Goes straight to the descriptor, past any Backend, and neither reads nor sets idle_marker_sent.
void emit_idle_marker() { (void)fd_io::write_all(STDOUT_FILENO, kIdleMarker); }

void after_frame(keys::LoopState& state, const FrameFlags& flags) {
    // A plain assignment: changes marked before the frame count as drawn, and only these three
    // flags ask for another one.
    state.dirty = flags.scrolling || flags.completion_waiting || flags.held_back;
    // Can clear the flag but not set it; after a quiet frame, a new change has to set it again
    // before replay_marker acts.
    state.settle_pending = state.settle_pending && (flags.scrolling || flags.paging);
}

void apply_command(app::App& app, server::process::Client& client, commands::event::CommandEvent event) {
    event.guard.release();
    // Other results leave the indicator on while a shell command runs. ShellFinished is named
    // separately because running() may still be true here: finish is called only further down.
    if (!app.shell.running() || std::holds_alternative<ev::ShellFinished>(event.payload))
        app.view->command_loading = false;
    const std::string id = command_id(app);
    auto& t = app.view->transcript;
    // The chain has no final else, so a payload type without a branch would compile and be dropped
    // silently. Done has an empty branch because the steps above are all it needs.
    std::visit(
        [&](auto&& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ev::Project>) {
                if (p.reply) qarv_code_project::apply_event(app, client, std::move(*p.reply));
            } else if constexpr (std::is_same_v<P, ev::Teleport>) {
                if (p.reply) teleport::apply_reply(app, client, std::move(*p.reply));
            } else if constexpr (std::is_same_v<P, ev::Result>) {
                transcript::local::add_command_result(t, id, p.text);
            } else if constexpr (std::is_same_v<P, ev::Renamed>) {
                app.notifier.set_default_title(p.title);
                transcript::local::add_command_result(t, id, fmt::format("Session renamed to \"{}\".", p.title));
            } else if constexpr (std::is_same_v<P, ev::Error>) {
                transcript::local::add_command_error(t, id, p.text);
            } else if constexpr (std::is_same_v<P, ev::Runtime>) {
                event_handler::apply_runtime_value(app, p.result);
                transcript::local::add_status(t, id, p.message);
            } else if constexpr (std::is_same_v<P, ev::VoiceSaved>) {
                voice_app::apply_saved(app, p.settings, p.enabled_before, p.audio_warning);
            } else if constexpr (std::is_same_v<P, ev::PostReady>) {
                post_ready::apply_event(app, std::move(p.greeting), std::move(p.reads));
            } else if constexpr (std::is_same_v<P, ev::Whoami>) {
                const ev::AccountReads empty{nullptr, nullptr};
                transcript::local::add_command_result(t, id, commands::simple::whoami_text(p.reads ? *p.reads : empty));
                // Stored only when present, so an event without reads leaves the earlier account
                // reads in place.
                if (p.reads) store_reads(app, *p.reads);
            } else if constexpr (std::is_same_v<P, ev::ShellFinished>) {
                commands::shell::finish(app, p.operation_id, p.error);
            } else if constexpr (std::is_same_v<P, ev::UntrustedWarning>) {
                startup::banners::apply_untrusted_warning(app, std::move(p.text));
            } else if constexpr (std::is_same_v<P, ev::Cleared>) {
                commands::clear::apply_event(app, client, std::move(p));
            } else if constexpr (std::is_same_v<P, ev::Compacted>) {
                if (p.state) commands::compact::apply_manual_compacted(app, p.status_id, *p.state);
            } else if constexpr (std::is_same_v<P, ev::CompactSettled>) {
                commands::compact::apply_failed(app, p.status_id, p.message);
            } else if constexpr (std::is_same_v<P, ev::Done>) {
            } else if constexpr (std::is_same_v<P, ev::TurnFailed>) {
                app.set_status(app::Status::idle());
                // Dropped so that an interrupt waiting for this turn does not carry over to a
                // later one.
                app.queue->interrupt_on_start.reset();
                app.session.last_turn_retryable = true;
                transcript::local::add_command_error(t, id, p.error);
                // Comes after the status and the retryable flag are set, and shares its id with
                // the error entry above.
                commands::retry::offer(app, id);
            }
        },
        std::move(event.payload));
}

}  // namespace qarv::event_loop::helpers
