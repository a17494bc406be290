/*
 * Implements the application state's own operations: status changes, expanding tool output, voice
 * recording, drawing a frame and telling whether work is under way. App::draw clears the mouse and
 * selection regions and hands an AppFrame to ui::draw, which calls back into it; those callbacks
 * read the state and record fresh regions and rectangles as they paint. Recording goes from Idle
 * to Capturing to Transcribing and back to Idle, moved by the toggle, stop and cancel methods and
 * by the events given to apply_voice_event. The drawing callbacks share one clock reading, taken
 * when the frame begins.
 */
#include "event_loop/app.hpp"

#include <algorithm>
#include <limits>
#include <unistd.h>

#include "common/utf8.hpp"
#include "approval/approval.hpp"
#include "commands/agents.hpp"
#include "commands/event/event.hpp"
#include "composer/chat_input.hpp"
#include "composer/paste_image.hpp"
#include "config/config.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "connector_auth/connector_auth.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "message_queue/events.hpp"
#include "observability/feedback.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "server/process.hpp"
#include "startup/trust_folders.hpp"
#include "subagents/subagents.hpp"
#include "transcript/older_history.hpp"
#include "transcript/turn_summary.hpp"
#include "utils/file_index.hpp"
#include "utils/startup_cache.hpp"
#include "teleport/teleport.hpp"
#include "ui/replay.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "composer/input.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/chat_input.hpp"
#include "ui/completion_popup.hpp"
#include "ui/feedback_bar.hpp"
#include "event_loop/transcript_view.hpp"
#include "ui/frame.hpp"
#include "ui/frame_layout.hpp"
#include "ui/subagent_list.hpp"
#include "ui/todo.hpp"
#include "event_loop/screens.hpp"
#include "message_queue/requests.hpp"
#include "ui/scrollbar.hpp"
#include "terminal/clipboard.hpp"
#include "mouse/mouse.hpp"
#include "selection/selection.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"
#include "composer/chat_input.hpp"
#include "config/config.hpp"
#include "observability/feedback.hpp"
#include "transcript/turn_summary.hpp"
#include "event_loop/overlays.hpp"
#include "message_queue/events.hpp"
#include "utils/startup_cache.hpp"
#include "subagents/subagents.hpp"
#include "config/theme_picker.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::app {

// Defined here, below the includes, because an owning pointer needs the complete type of what it
// points to when it is destroyed.
App::App() = default;
App::~App() = default;

// Transcribing, the wait for text after the stop, does not count as active.
bool App::recording_active() const { return voice->state == RecordingState::Capturing; }

namespace {

using utf8::is_continuation;

// Counts the bytes that do not continue a UTF-8 sequence, which gives one per character code: "né"
// is three bytes, the last a continuation, so the result is 2.
std::uint64_t count_scalars(const std::string& text) {
    return static_cast<std::uint64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::uint64_t millis_since(std::optional<Instant> start, Instant now) {
    // Without a start, or with a start later than now, the answer is 0; a negative difference
    // would otherwise wrap to a huge unsigned number.
    if (!start || now < *start) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count();
    return static_cast<std::uint64_t>(ms);
}

ui::loading::Status loading_status(Status::Kind kind) {
    switch (kind) {
        case Status::Kind::Starting:
            return ui::loading::Status::Starting;
        case Status::Kind::Halted:
            return ui::loading::Status::Halted;
        case Status::Kind::Idle:
            return ui::loading::Status::Idle;
        case Status::Kind::Busy:
            // Busy leaves the switch for the return below, which also gives the function a result
            // for a value outside the enumeration.
            break;
    }
    return ui::loading::Status::Busy;
}


}  // namespace

// Going from Busy to Busy keeps the stored status, so its busy_since and the running animation
// stay those of the first Busy. Every other change stores the new status, and only entering Busy
// restarts the animation. The notifier is told in all cases, before the old status is compared.
void App::set_status(Status status) {
    notifier.set_running(status.is_busy());
    if (!session.status.is_busy() && status.is_busy()) {
        restart_loading();
        session.status = status;
    } else if (session.status.is_busy() && status.is_busy()) {
        return;
    } else {
        session.status = status;
    }
}

// State tied to a session is dropped only when the id really changes; setting the same id again
// keeps the project picker and the teleport state. Both resets run while session.id still holds
// the old id.
void App::set_session_id(std::string id) {
    if (session.id != id) {
        *project_picker = {};
        teleport::reset(*this);
    }
    session.id = std::move(id);
}

void App::restart_loading() { view->loading = ui::loading::LoadingAnim("Generating"); }

// Does nothing while a shell command is pending or running, so the animation already shown for it
// is not restarted.
void App::begin_command_loading() {
    if (shell.pending_or_running()) return;
    restart_loading();
    // Has to follow restart_loading, which replaces the whole animation and with it the label,
    // back to "Generating".
    view->loading.set_label("Loading");
    view->command_loading = true;
}

void App::show_toast(std::string text, ToastLevel level, std::uint64_t lifetime_seconds) {
    overlays->toasts.show(std::move(text), level, lifetime_seconds);
}

// Opens or closes all expandable entries at once. The set of expanded ids is rebuilt from empty:
// closing leaves it empty, opening fills it with the ids of the main transcript and of a viewed
// subagent's transcript, which share the one set.
void App::toggle_tools() {
    // Read before the flip below, so true means that the entries were closed and are now to open.
    const bool expanding = view->tools_collapsed;
    view->tools_collapsed = !view->tools_collapsed;
    view->expanded_ids.clear();
    if (expanding) {
        for (auto& id : view->transcript.expandable_ids()) view->expanded_ids.insert(std::move(id));
    }
    if (auto* child = subagents::view::viewed_transcript(*this)) {
        if (expanding) {
            for (auto& id : child->transcript.expandable_ids()) view->expanded_ids.insert(std::move(id));
        }
        // Cached layouts were measured with the old expansion, so they are dropped in both
        // directions, here for the child and below for the main transcript.
        child->layout_cache.invalidate_layouts();
    }
    view->cache.invalidate_layouts();
    // Works from the entries recorded as visible before this toggle, since the change of heights
    // moves everything around them.
    view->anchor = utils::scroll::bulk_toggle_anchor(view->scroll_target, view->visible_entries);
}

// Recomputes the expanded ids from the transcript as it stands, for use when the entries were
// rebuilt while tools are open. The set is replaced rather than extended, so ids of entries that
// no longer exist do not stay behind.
void App::expand_rebuilt_tools() {
    if (view->tools_collapsed) return;
    std::set<std::string> ids;
    const auto& t = view->transcript;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.is_hidden(i)) continue;
        auto entry = t.borrow(i);
        // A group is entered once, under the group's id, by its first entry. Its later entries
        // fall through to the next test and add an id only if they are reasoning.
        if (entry.group && entry.group->first) {
            ids.insert(entry.group->id);
        } else if (t.is_reasoning(entry.id)) {
            ids.insert(std::string(entry.id));
        }
    }
    view->expanded_ids = std::move(ids);
    view->cache.invalidate_layouts();
}

// One key for both ends of a recording: it starts from Idle and stops from Capturing. During
// Transcribing it is ignored, so a new recording cannot begin while the last one's text is
// awaited.
void App::toggle_recording() {
    switch (voice->state) {
        case RecordingState::Capturing:
            stop_recording();
            return;
        case RecordingState::Transcribing:
            return;
        case RecordingState::Idle:
            break;
    }
    // Without transcription settings or a channel for the events there is nothing to record with,
    // and the call ends without a toast.
    if (!voice->transcription || !voice->sender) return;
    auto started = voice::start(*voice->transcription, voice->level, *voice->sender);
    // The state is changed only after a successful start, so a failure leaves it Idle and the next
    // toggle tries again.
    if (!started) {
        show_toast(started.error().message(), ToastLevel::Warning, 5);
        return;
    }
    voice->recording = std::move(*started);
    voice->state = RecordingState::Capturing;
    // Starts from fresh tracking, so that the id, length and duration of the previous recording do
    // not reach this one's telemetry.
    voice->tracking = RecordingTracking{};
    voice->tracking.started_at = Clock::now();
}

// Only asks the recorder to stop. The recording handle stays in place through Transcribing until a
// Finished or Error event, or a cancel, releases it.
void App::stop_recording() {
    if (voice->state != RecordingState::Capturing) return;
    const Instant now = Clock::now();
    if (voice->recording) {
        // The length goes in before the stop flag; in the other order a recorder that saw the flag
        // could read a length not yet set.
        voice->recording->shared->length_ms = millis_since(voice->recording->started, now);
        voice->recording->shared->stop = true;
    }
    voice->tracking.recording_duration_ms = voice->tracking.elapsed_ms(now);
    voice->state = RecordingState::Transcribing;
}

// Works from Capturing and from Transcribing alike. Unlike stop_recording it also aborts the task
// and returns straight to Idle, without waiting for an event.
void App::cancel_recording() {
    if (voice->state == RecordingState::Idle) return;
    // The exchange empties the member first, so the handle is released at the end of this block
    // and no second cancel can reach it.
    if (auto recording = std::exchange(voice->recording, std::nullopt)) {
        recording->shared->stop = true;
        if (recording->task) recording->task->abort();
    }
    telemetry::enqueue(*this, "qarv.audio.transcription.cancel_recording", voice->tracking.cancel_properties());
    voice->state = RecordingState::Idle;
}

// Applies one event of the recorder to the state. Finished and Error both release the recording
// and return to Idle; Text goes into the composer as an edit; Started only completes the tracking.
void App::apply_voice_event(voice::VoiceEvent event) {
    std::visit(
        [this](auto&& ev) {
            using E = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<E, voice::event::Finished>) {
                telemetry::enqueue(*this, "qarv.audio.transcription.done", voice->tracking.done_properties());
                voice->recording.reset();
                voice->state = RecordingState::Idle;
            } else if constexpr (std::is_same_v<E, voice::event::Started>) {
                // A Started that arrives after a cancel finds the state Idle and is dropped, or
                // telemetry would show a start following its own cancel.
                if (voice->state == RecordingState::Idle) return;
                voice->tracking.recording_id = ev.recording_id;
                telemetry::enqueue(*this, "qarv.audio.transcription.start", voice->tracking.start_properties());
            } else if constexpr (std::is_same_v<E, voice::event::Text>) {
                voice->tracking.transcript_length += count_scalars(ev.text);
                auto& c = *composer;
                // Positions are put in order before the snapshot, because the snapshot and the
                // insertion below both rely on the cursor.
                c.normalize_positions();
                // Taken before the text changes; record_edit below needs the state from before the
                // edit.
                const auto before = edit_history::Snapshot::capture(c);
                input::reset_history_state(*composer);
                c.edit_atomically(std::nullopt, [&](ChatInput& in) {
                    in.selection_anchor.reset();
                    in.text.insert(in.cursor, ev.text);
                    // The cursor counts bytes while transcript_length counts characters: inserting
                    // "é" moves the cursor by 2 and adds 1 to the length.
                    in.cursor += ev.text.size();
                });
                c.record_edit(before, false, Clock::now());
                // The old completion belonged to the text before the insertion, so it is cleared
                // and then worked out again.
                completion = {};
                completion_manager::refresh(*this);
            } else if constexpr (std::is_same_v<E, voice::event::Error>) {
                telemetry::enqueue(*this, "qarv.audio.transcription.error",
                                   voice->tracking.error_properties(ev.message));
                voice->recording.reset();
                voice->state = RecordingState::Idle;
                show_toast("Voice transcription failed: " + ev.message, ToastLevel::Error, 5);
            } else {
                // Takes any remaining kind of event, which must therefore have a text member; a
                // new kind without one would not compile. The text shows as a notice for four
                // seconds.
                overlays->notice.text = ev.text;
                overlays->notice.expires_at = Clock::now() + std::chrono::seconds(4);
            }
        },
        std::move(event));
}

void App::dismiss_completion() { completion_manager::dismiss(*this); }

void App::set_app_focus(bool focused) {
    view->app_focus = focused;
    view->cursor_visible = focused;
}

// The terminal regaining focus must not take it from a viewed subagent or the focused subagent
// list, so in those cases the call changes nothing.
void App::set_app_focus_from_terminal() {
    if (subagents::view::is_viewing(*this) || subagents->list.focused) return;
    set_app_focus(true);
}

namespace {

// The application's side of a frame: its state, the main screen's drawers,
// and what the screen table's draw functions are handed.
class AppFrame final : public ui::FrameHost, public event_loop::screens::ScreenFrame {
public:
    // Keeps references to the application and the frame, so it must not outlive the draw call that
    // creates it.
    AppFrame(App& app, tui::Frame& frame, Instant now) : app_(app), frame_(frame), now_(now) {}

    ui::mouse::Regions& regions() override { return app_.view->mouse.regions; }
    ui::OpenScreens open_screens() const override { return event_loop::screens::open_screens(app_); }
    void sync_mentions() override { app_.composer->sync_mentions(); }
    // The screens draw as their rows say; a row without a draw function leaves
    // its area blank.
    void draw_trust_prompt(tui::Frame&, tui::Rect area) override { draw_row(event_loop::screens::Screen::Trust, area); }
    void draw_modal(ui::Modal modal, tui::Frame&, tui::Rect area) override {
        draw_row(event_loop::screens::of(modal), area);
    }
    void draw_settings(tui::Frame&, tui::Rect area) override { draw_row(event_loop::screens::Screen::Settings, area); }

    tui::Frame& frame() override { return frame_; }
    // The transcript and the loading row above a panel, the todo row and the
    // bottom bar below it, drawn as the main screen draws them.
    ui::Surroundings surroundings(bool quit_hint) override {
        // The functions stored below capture this AppFrame by pointer and may only be called while
        // it lives, that is, during the same draw.
        ui::Surroundings around;
        around.transcript_empty = !transcript_shows_entry();
        // The row is left out when the sidebar switch is on, even if there are items.
        around.has_todos = !app_.todos->items.empty() && !app_.todo_sidebar;
        around.transcript = [this](tui::Buffer& b, tui::Rect r) {
            app::draw_transcript(app_, b, r);
            paint_document_selection(frame_);
        };
        around.loading = [this](tui::Buffer&, tui::Rect r) {
            // Recorded before the check for an empty area, so a row that got no space replaces the
            // rectangle of an earlier frame. Only a row with space gets a mouse region.
            app_.view->loading_rect = r;
            ui::draw_loading_area(*this, frame_, r);
            if (r.width == 0 || r.height == 0) return;
            mouse::register_region(app_, r, ui::mouse::MouseTarget::LoadingRow);
            record_loading_region(r);
            paint_loading_selection(frame_);
        };
        around.todo_row = [this](tui::Buffer&, tui::Rect r) { draw_todo_row(frame_, r); };
        // quit_hint is captured by value, since the parameter is gone by the time the bar is
        // drawn.
        around.bottom_bar = [this, quit_hint](tui::Buffer& b, tui::Rect r) { draw_bar(b, r, quit_hint); };
        return around;
    }

    bool sidebar_switch() const override { return app_.todo_sidebar; }
    void set_sidebar_shown(bool shown) override { app_.todo_sidebar_shown = shown; }
    void draw_sidebar(tui::Frame& frame, tui::Rect area) override {
        ui::todo::draw_sidebar(app_.todos->items, app_.todos->scroll, app_.view->mouse.regions, frame.buffer_mut(), area);
    }

    void draw_toasts(tui::Frame& frame, tui::Rect anchor) override {
        auto& view = *app_.view;
        ui::toast::draw(app_.overlays->toasts, view.toast_rects, view.selected_toast, view.mouse.regions,
                        frame.buffer_mut(), frame.area(), anchor, now_);
        // An expired toast takes its selection with it.
        if (const auto& sel = app_.selection->selection; sel && sel->slot == ui::selection::region::kToast) {
            // Copied out because the clearing below changes the very selection that sel refers to.
            const auto owner = sel->owner;
            if (std::none_of(view.toast_rects.begin(), view.toast_rects.end(),
                             [&](const ui::toast::ToastRect& r) { return r.id == owner; }))
                ui::selection::state::clear_region(*app_.selection, ui::selection::region::kToast, owner);
        }
        // The highlights go on after the toasts are painted; earlier, the toasts would cover them.
        selection::overlay_region(app_, frame.buffer_mut(), ui::selection::region::kToast);
        selection::overlay_region(app_, frame.buffer_mut(), ui::selection::region::kQuestionInput);
    }
    tui::Rect composer_rect() const override { return app_.view->composer_rect; }
    tui::Rect subagent_list_rect() const override { return app_.view->subagent_list_rect; }

    ui::frame_layout::MainInputs main_inputs(tui::Rect area) override {
        ui::frame_layout::MainInputs in;
        const auto& t = app_.view->transcript;
        // Stops at the first entry that is not hidden, so a transcript holding only hidden entries
        // counts as having none.
        for (std::size_t i = 0; i < t.size() && !in.has_visible_entry; ++i) in.has_visible_entry = !t.is_hidden(i);
        has_visible_ = in.has_visible_entry;
        // The scroll position is brought in line with this width first, so that the lines counted
        // next are those of the corrected popup.
        ui::completion_popup::reconcile_scroll(app_.completion, area.width);
        in.popup_lines = ui::completion_popup::build_lines(app_.completion, area.width).size();
        in.has_todos = !app_.todos->items.empty();
        in.viewing_child = subagents::view::is_viewing(app_);
        // With a subagent in view the composer is not measured and composer_lines keeps its
        // default; what matters then is whether that subagent is still in the list.
        if (in.viewing_child) {
            in.viewed_child_listed = app_.subagents->viewed_child() != nullptr;
        } else {
            in.composer_lines = ui::chat_input::composer_layout(app_.composer, area.width).row_count();
        }
        in.subagents = app_.subagents->list.rows.size();
        return in;
    }
    void set_composer_rect(tui::Rect area) override { app_.view->composer_rect = area; }
    void set_loading_rect(tui::Rect area) override { app_.view->loading_rect = area; }

    void draw_transcript(tui::Frame& frame, tui::Rect tr) override {
        app::draw_transcript(app_, frame.buffer_mut(), tr);
    }
    void draw_popup(tui::Frame& frame, tui::Rect area) override {
        ui::completion_popup::draw(app_.completion, app_.view->mouse.regions, frame.buffer_mut(), area);
    }
    void draw_todo_row(tui::Frame& frame, tui::Rect area) override {
        if (app_.todos->items.empty()) return;
        ui::todo::draw_row(todo_tracker::summary_line(app_.todos->items), app_.view->mouse.regions, frame.buffer_mut(),
                           area);
    }
    // Collects what the composer shows besides its text: focus, queue selection, agent and voice.
    // When no recording is under way the voice state keeps its default.
    void draw_composer(tui::Frame& frame, tui::Rect area) override {
        const auto kind = app_.session.status.kind();
        ui::chat_input::DrawState state{app_.composer};
        state.halted = kind == Status::Kind::Halted;
        state.blink_visible = app_.view->cursor_visible;
        state.subagents_focused = app_.subagents->list.focused;
        state.queue_selected = app_.queue->selected_id.has_value();
        state.queue_editing = app_.queue->editing;
        if (!agents::displayed(app_).display_name.empty())
            state.agent = ui::chat_input::AgentIndicator{agents::indicator_agent_name(app_),
                                                         agents::indicator_safety(app_)};
        state.spinner = agents::spinner_glyph(app_);
        if (app_.voice->state == RecordingState::Capturing) state.voice = ui::chat_input::VoiceState::Recording;
        if (app_.voice->state == RecordingState::Transcribing) state.voice = ui::chat_input::VoiceState::Transcribing;
        // Relaxed order is enough for a lone number that drives the level display; no other data
        // is read on the strength of it.
        state.voice_level = app_.voice->level->load(std::memory_order_relaxed);
        state.voice_frame = app_.voice->animation_frame;
        frame.set_hidden_cursor_position(ui::chat_input::draw(state, frame.buffer_mut(), area));
    }
    void draw_subagent_list(tui::Frame& frame, tui::Rect area) override {
        app_.view->subagent_list_rect = area;
        ui::subagent_list::draw(app_.subagents->list, app_.subagents->viewed_child(), app_.view->mouse.regions,
                                frame.buffer_mut(), area);
    }
    void draw_bottom_bar(tui::Frame& frame, tui::Rect area) override { draw_bar(frame.buffer_mut(), area); }
    void paint_document_selection(tui::Frame& frame) override {
        selection::overlay_region(app_, frame.buffer_mut(), ui::selection::region::kDocument);
    }
    // App::draw resets the selection regions at the start of each frame, so this must run again
    // before paint_loading_selection can find the row's area.
    void record_loading_region(tui::Rect area) override {
        auto& slot = app_.selection->regions[ui::selection::region::kStatus];
        slot.area = area;
        slot.content = area;
        slot.origin = area.y;
    }
    void paint_loading_selection(tui::Frame& frame) override {
        selection::overlay_region(app_, frame.buffer_mut(), ui::selection::region::kStatus);
    }

    bool narrator_on() const override { return app_.startup_config->narrator_enabled; }
    std::uint16_t notice_width() override { return ui::notice::width(app_.overlays->notice, now_); }
    std::uint16_t indicator_width(tui::Rect area) override {
        return ui::loading::width_on_last_row(app_.view->loading, indicator_view(), area);
    }
    std::uint16_t feedback_width() override { return ui::feedback_bar::width(app_.feedback); }
    void draw_narrator(tui::Frame& frame, tui::Rect area) override {
        ui::narrator::draw(app_.narrator->state == turn_summary::NarratorState::Summarizing,
                           app_.narrator->animation_frame, frame.buffer_mut(), area);
    }
    void draw_loading_indicator(tui::Frame& frame, tui::Rect area) override {
        ui::loading::draw(app_.view->loading, indicator_view(), frame.buffer_mut(), area);
    }
    void draw_feedback(tui::Frame& frame, tui::Rect area) override {
        ui::feedback_bar::draw(app_.feedback, frame.buffer_mut(), area);
    }
    void draw_notice(tui::Frame& frame, tui::Rect area) override {
        ui::notice::draw(app_.overlays->notice, frame.buffer_mut(), area, now_);
    }

private:
    // Both indicator_width and draw_loading_indicator build their view here, with the same now_,
    // so the width measured and the row drawn rest on the same state and time.
    ui::loading::IndicatorView indicator_view() const {
        ui::loading::IndicatorView indicator;
        indicator.status = loading_status(app_.session.status.kind());
        indicator.busy_since = app_.session.status.busy_since();
        indicator.server_closed = app_.session.server_closed;
        indicator.startup_error = app_.session.startup_error;
        indicator.handover_loading = teleport::busy(app_);
        // The start time is asked for only while a handover is under way; otherwise the field
        // keeps its default.
        if (indicator.handover_loading) indicator.handover_since = teleport::loading_since(app_);
        indicator.command_loading = app_.view->command_loading;
        indicator.shell_started = app_.shell.started_at;
        indicator.has_removable_queued = message_queue::requests::has_removable(app_);
        indicator.running_turn_known = app_.session.current_turn_id.has_value();
        indicator.now = now_;
        // Filled only while a subagent is in view, with that subagent's status; the session's own
        // status stays in the view beside it.
        if (const auto* child = app_.subagents->viewed_child()) {
            indicator.viewed_child = ui::loading::ViewedChild{subagents::display::subagent_loading_status(child->status)};
        }
        return indicator;
    }

    // The bottom bar; without `quit_hint` it leaves a pending quit confirmation out.
    void draw_bar(tui::Buffer& buf, tui::Rect area, bool quit_hint = true) {
        ui::bottom_bar::BarView bar;
        if (const std::string* dir = app_.session_directory()) bar.cwd = *dir;
        bar.pid = static_cast<std::uint32_t>(::getpid());
        // The confirmation shows only if it is still current at this frame's time and the caller
        // wants it.
        if (auto hint = app_.quit.hint(now_); hint && quit_hint)
            bar.quit = ui::bottom_bar::QuitConfirmation{hint->key, hint->extra, now_};
        bar.context_tokens = app_.context_tokens;
        bar.context_window = app_.context_window;
        bar.replaying = ui::replay::replaying();
        bar.now = now_;
        // The bar does not copy text itself: it calls the function passed here, which puts the
        // outcome of the copy into the notice.
        ui::bottom_bar::draw(bar, app_.selection->bottom_bar, app_.startup_config->autocopy_to_clipboard,
                             [this](const std::string& text) {
                                 ui::notice::copied(app_.overlays->notice, clipboard::copy_to_clipboard(text));
                             },
                             app_.view->mouse.regions, buf, area);
    }

    bool transcript_shows_entry() const {
        const auto& t = app_.view->transcript;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (!t.is_hidden(i)) return true;
        return false;
    }

    void draw_row(event_loop::screens::Screen screen, tui::Rect area) {
        if (const auto draw = event_loop::screens::row(screen).draw) draw(app_, *this, area);
    }

    App& app_;
    tui::Frame& frame_;
    // One reading for the whole frame, so toasts, notice, quit hint and loading row agree on what
    // has expired.
    Instant now_;
    bool has_visible_ = false;
};

}  // namespace

void App::draw(tui::Frame& frame) {
    // Comes first because the composer's layout and drawing read these positions.
    composer->normalize_positions();
    view->mouse.regions.clear();
    // Emptied each frame, so a part of the screen that is not drawn this time leaves no area
    // behind from the last.
    for (auto& r : selection->regions) r = ui::selection::region::Region{};
    const tui::Rect area = frame.area();
    // Tested after the clearing above, so a terminal without any space also has no leftover mouse
    // targets.
    if (area.width == 0 || area.height == 0) return;
    // Covers the whole area and is registered before any part of the screen adds its own region.
    mouse::register_region(*this, area, ui::mouse::MouseTarget::Background);
    AppFrame host(*this, frame, Clock::now());
    ui::draw(host, frame);
}

namespace {

// The settled conditions other than the status.
bool nothing_pending(const App& app) {
    // A loading configuration counts only while its screen is open. Beyond that, a theme preview
    // deadline, a request in flight or a subagent refresh deadline each means something is still
    // to come.
    return !(app.config_screen->open && app.config_screen->loading) && !app.theme_picker->preview_deadline &&
           app.in_flight.count() == 0 && !app.subagents->refresh_deadline;
}

}  // namespace

// Busy counts as settled here: only Starting and the pending conditions hold it back. An open
// trust dialog lifts the bar on Starting, since the start then waits for the user's answer, but
// not the bar on pending work.
bool App::is_settled() const {
    return (trust_folders->is_open || session.status.kind() != Status::Kind::Starting) && nothing_pending(*this);
}

// Stricter than is_settled in the usual case: a Busy session with nothing pending is settled but
// not idle, and deferred inputs, queued messages or a teleport also rule it out. An open trust
// dialog, though, makes it true at once, whatever is pending.
bool App::is_idle() const {
    if (trust_folders->is_open) return true;
    const auto kind = session.status.kind();
    return (kind == Status::Kind::Idle || kind == Status::Kind::Halted) && nothing_pending(*this) &&
           commands->deferred_inputs.empty() && queue->is_empty() && !teleport::busy(*this);
}

}  // namespace qarv::app
