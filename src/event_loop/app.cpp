#include "event_loop/app.hpp"
#include "ui/trust_folders.hpp"

#include <algorithm>
#include <limits>
#include <unistd.h>

#include "common/utf8.hpp"
#include "teleport/teleport.hpp"
#include "entry/replay.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "composer/input.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/chat_input.hpp"
#include "ui/completion_popup.hpp"
#include "ui/frame_layout.hpp"
#include "ui/scrollbar.hpp"
#include "terminal/clipboard.hpp"
#include "mouse/mouse.hpp"
#include "selection/selection.hpp"
#include "ui/theme.hpp"
#include "utils/text.hpp"

namespace qarv::app {

namespace {

using utf8::is_continuation;

std::uint64_t count_scalars(const std::string& text) {
    return static_cast<std::uint64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::uint64_t millis_since(std::optional<Instant> start, Instant now) {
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
            break;
    }
    return ui::loading::Status::Busy;
}

// The plain text of one stored entry: its text content parts, else its text,
// else a notice's message.
std::string entry_text(const server::json::Json& raw) {
    if (!raw.is_object()) return {};
    auto content = raw.find("content");
    if (content != raw.end()) {
        if (content->is_string()) return content->get<std::string>();
        if (content->is_array()) {
            std::string out;
            for (const auto& part : *content) {
                if (!part.is_object()) continue;
                auto text = part.find("text");
                if (text == part.end() || !text->is_string()) continue;
                if (!out.empty()) out += '\n';
                out += text->get<std::string>();
            }
            return out;
        }
    }
    for (const char* key : {"text", "message"}) {
        auto text = raw.find(key);
        if (text != raw.end() && text->is_string()) return text->get<std::string>();
    }
    return {};
}

void write_lines(tui::Buffer& buf, tui::Rect area, const std::vector<tui::Line>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < area.height; ++i) {
        buf.set_line(area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
    }
}

// The transcript's rows, bottom-aligned and scrolled by the offset from the
// bottom, with its mouse region, scrollbar and document selection slot.
void draw_transcript_rows(App& app, tui::Buffer& buf, tui::Rect tr, const std::vector<tui::Line>& lines,
                          bool scrollbar) {
    auto& view = app.view;
    const std::size_t total = lines.size();
    const std::size_t max_offset = total > tr.height ? total - tr.height : 0;
    // Until the frame tick eases it, the drawn offset is the target, limited to the content.
    view.scroll_target = static_cast<std::uint16_t>(std::min<std::size_t>(view.scroll_target, max_offset));
    view.scroll_offset = view.scroll_target;
    const std::size_t shown = std::min<std::size_t>(total, tr.height);
    const std::size_t end = total - view.scroll_offset;
    const std::size_t begin = end - shown;
    const std::uint16_t text_width = scrollbar ? static_cast<std::uint16_t>(tr.width - 1) : tr.width;
    const std::uint16_t top = static_cast<std::uint16_t>(tr.y + tr.height - shown);
    write_lines(buf, tui::Rect{tr.x, top, text_width, static_cast<std::uint16_t>(shown)},
                {lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end)});
    mouse::register_region(app, tr, mouse::MouseTarget::Transcript);
    const std::uint16_t rows = static_cast<std::uint16_t>(std::min<std::size_t>(total, 65535));
    view.transcript_viewport = ui::transcript::Viewport{tr, rows, tr.height};
    if (scrollbar) {
        ui::scrollbar::draw_large(view.mouse.regions, buf, mouse::MouseTarget::Transcript,
                                  tui::Rect{static_cast<std::uint16_t>(tr.x + tr.width - 1), tr.y, 1, tr.height},
                                  total, tr.height, max_offset - view.scroll_offset);
    }
    auto& slot = app.selection.regions[selection::region::kDocument];
    slot.area = tr;
    slot.content = tr;
    slot.origin = static_cast<std::int32_t>(top) - static_cast<std::int32_t>(begin);
    slot.scroll = selection::region::ScrollTarget::Transcript;
    slot.scrollbar = scrollbar;
}

}  // namespace

std::uint64_t RecordingTracking::elapsed_ms(Instant now) const { return millis_since(started_at, now); }

server::json::Json RecordingTracking::start_properties() const {
    return server::json::Json{{"recording_id", recording_id}};
}

server::json::Json RecordingTracking::done_properties(Instant now) const {
    const std::uint64_t elapsed = elapsed_ms(now);
    return server::json::Json{{"recording_id", recording_id},
                              {"transcript_length", transcript_length},
                              {"transcription_duration_ms", elapsed},
                              {"recording_duration_ms", recording_duration_ms.value_or(elapsed)}};
}

server::json::Json RecordingTracking::error_properties(const std::string& error, Instant now) const {
    server::json::Json props{{"recording_id", recording_id},
                             {"error_message", error},
                             {"transcription_duration_ms", elapsed_ms(now)},
                             {"recording_duration_ms", nullptr}};
    if (recording_duration_ms) props["recording_duration_ms"] = *recording_duration_ms;
    return props;
}

server::json::Json RecordingTracking::cancel_properties(Instant now) const {
    return server::json::Json{{"recording_id", recording_id}, {"recording_duration_ms", elapsed_ms(now)}};
}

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

void App::set_session_id(std::string id) {
    if (session.id != id) {
        remote_project = {};
        teleport = {};
    }
    session.id = std::move(id);
}

void App::restart_loading() { view.loading = ui::loading::LoadingAnim("Generating"); }

void App::begin_command_loading() {
    if (session.shell_started) return;
    restart_loading();
    view.loading.set_label("Loading");
    view.command_loading = true;
}

void App::show_toast(std::string text, ToastLevel level, std::uint64_t lifetime_seconds) {
    overlays.toasts.show(std::move(text), level, lifetime_seconds);
}

void App::toggle_tools() {
    const bool expanding = view.tools_collapsed;
    view.tools_collapsed = !view.tools_collapsed;
    view.expanded_ids.clear();
    if (expanding) {
        for (auto& id : view.transcript.expandable_ids()) view.expanded_ids.insert(std::move(id));
    }
    if (subagents::view::is_viewing(*this)) {
        auto& child = subagents.children.at(*subagents.viewed);
        if (expanding) {
            for (auto& id : child.transcript.expandable_ids()) view.expanded_ids.insert(std::move(id));
        }
        child.cache.invalidate_layouts();
    }
    view.cache.invalidate_layouts();
    if (view.scroll_offset != 0 && !view.visible_rows.empty()) {
        view.anchor = view.visible_rows.front();
    } else {
        view.anchor = FollowBottom{};
    }
}

void App::expand_rebuilt_tools() {
    if (view.tools_collapsed) return;
    std::set<std::string> ids;
    const auto& t = view.transcript;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.is_hidden(i)) continue;
        auto entry = t.borrow(i);
        if (entry.group && entry.group->first) {
            ids.insert(entry.group->id);
        } else if (t.is_reasoning(entry.id)) {
            ids.insert(std::string(entry.id));
        }
    }
    view.expanded_ids = std::move(ids);
    view.cache.invalidate_layouts();
}

void App::toggle_recording() {
    switch (voice.state) {
        case RecordingState::Capturing:
            stop_recording();
            return;
        case RecordingState::Transcribing:
            return;
        case RecordingState::Idle:
            break;
    }
    if (!voice.transcription || !voice.sender) return;
    auto started = voice::start(*voice.transcription, voice.level, *voice.sender);
    if (!started) {
        show_toast(started.error().message(), ToastLevel::Warning, 5);
        return;
    }
    voice.recording = std::move(*started);
    voice.state = RecordingState::Capturing;
    voice.tracking = RecordingTracking{};
    voice.tracking.started_at = Clock::now();
}

void App::stop_recording() {
    if (voice.state != RecordingState::Capturing) return;
    const Instant now = Clock::now();
    if (voice.recording) {
        voice.recording->shared->length_ms = millis_since(voice.recording->started, now);
        voice.recording->shared->stop = true;
    }
    voice.tracking.recording_duration_ms = voice.tracking.elapsed_ms(now);
    voice.state = RecordingState::Transcribing;
}

void App::cancel_recording() {
    if (voice.state == RecordingState::Idle) return;
    if (auto recording = std::exchange(voice.recording, std::nullopt)) {
        recording->shared->stop = true;
        if (recording->task) recording->task->abort();
    }
    telemetry::enqueue(*this, "qarv.audio.transcription.cancel_recording", voice.tracking.cancel_properties());
    voice.state = RecordingState::Idle;
}

void App::apply_voice_event(voice::VoiceEvent event) {
    std::visit(
        [this](auto&& ev) {
            using E = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<E, voice::event::Finished>) {
                telemetry::enqueue(*this, "qarv.audio.transcription.done", voice.tracking.done_properties());
                voice.recording.reset();
                voice.state = RecordingState::Idle;
            } else if constexpr (std::is_same_v<E, voice::event::Started>) {
                if (voice.state == RecordingState::Idle) return;
                voice.tracking.model = ev.model;
                telemetry::enqueue(*this, "qarv.audio.transcription.start", voice.tracking.start_properties());
            } else if constexpr (std::is_same_v<E, voice::event::Text>) {
                voice.tracking.transcript_length += count_scalars(ev.text);
                auto& c = composer;
                c.normalize_positions();
                const auto before = edit_history::Snapshot::capture(c);
                input::reset_history_state(*this);
                c.edit_atomically(std::nullopt, [&](ChatInput& in) {
                    in.selection_anchor.reset();
                    in.text.insert(in.cursor, ev.text);
                    in.cursor += ev.text.size();
                });
                c.record_edit(before, false, Clock::now());
                completion = {};
                completion_manager::refresh(*this);
            } else if constexpr (std::is_same_v<E, voice::event::Error>) {
                telemetry::enqueue(*this, "qarv.audio.transcription.error",
                                   voice.tracking.error_properties(ev.message));
                voice.recording.reset();
                voice.state = RecordingState::Idle;
                show_toast("Voice transcription failed: " + ev.message, ToastLevel::Error, 5);
            } else {
                overlays.notice.text = ev.text;
                overlays.notice.expires_at = Clock::now() + std::chrono::seconds(4);
            }
        },
        std::move(event));
}

void App::set_app_focus(bool focused) {
    view.app_focus = focused;
    view.cursor_visible = focused;
}

void App::set_app_focus_from_terminal() {
    if (subagents::view::is_viewing(*this) || subagents.list_focused) return;
    set_app_focus(true);
}

void App::draw(tui::Frame& frame) {
    composer.normalize_positions();
    view.mouse.regions.clear();
    for (auto& r : selection.regions) r = selection::region::Region{};
    const tui::Rect area = frame.area();
    if (area.width == 0 || area.height == 0) return;
    mouse::register_region(*this, area, mouse::MouseTarget::Background);
    tui::Buffer& buf = frame.buffer_mut();
    const Instant now = Clock::now();

    if (trust_folders.is_open) {
        // The trust dialog alone, then the toasts over it.
        ui::trust_folders::draw({trust_folders, view.mouse.regions, selection.regions[selection::region::kDocument]},
                                buf, area);
        ui::toast::draw(overlays.toasts, view.toast_rects, view.selected_toast, view.mouse.regions, buf, area,
                        ui::frame_layout::toast_anchor(area, tui::Rect{}, tui::Rect{}), now);
        for (std::uint8_t slot = 0; slot < selection::region::kSlots; ++slot) selection::overlay_region(*this, buf, slot);
        return;
    }

    const auto split = ui::frame_layout::split_sidebar(area, todo_sidebar && !todos.items.empty());
    const auto& t = view.transcript;
    bool has_visible = false;
    for (std::size_t i = 0; i < t.size() && !has_visible; ++i) has_visible = !t.is_hidden(i);

    ui::frame_layout::MainInputs inputs;
    inputs.has_visible_entry = has_visible;
    inputs.has_todos = !todos.items.empty() && !todo_sidebar;
    inputs.composer_lines = ui::chat_input::composer_layout(composer, split.main.width).row_count();
    ui::completion_popup::reconcile_scroll(completion, split.main.width);
    inputs.popup_lines = ui::completion_popup::build_lines(completion, split.main.width).size();
    const auto heights = ui::frame_layout::main_heights(inputs, split.main.height);
    const auto chunks = ui::frame_layout::main_chunks(split.main, heights);
    view.loading_rect = chunks.loading;
    view.composer_rect = chunks.composer;

    // Transcript: each visible entry's text, wrapped, bottom-aligned.
    const tui::Rect tr = chunks.transcript;
    if (!has_visible) {
        ui::banner::BannerConfig config;
        config.server_version = startup_config.server_version;
        config.active_model = startup_config.active_model;
        config.models_count = startup_config.models_count;
        config.connectors_connected = startup_config.connectors_connected;
        config.connectors_total = startup_config.connectors_total;
        config.mcp_servers_enabled = startup_config.mcp_servers_enabled;
        config.mcp_servers_total = startup_config.mcp_servers_total;
        config.skills_count = startup_config.skills_count;
        config.hooks_count = startup_config.hooks_count;
        config.show_tui_hint = replay::show_tui_hint();
        write_lines(buf, tr, view.banner.view(config));
    } else if (tr.width > 0 && tr.height > 0) {
        auto wrap_at = [&](std::uint16_t width) {
            std::vector<tui::Line> lines;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (t.is_hidden(i)) continue;
                if (!lines.empty()) lines.emplace_back();
                const auto& stored = t.entries()[i];
                if (transcript::is_message_with_role(stored.entry, "assistant") ||
                    transcript::is_message_with_role(stored.entry, "system")) {
                    auto prepared = view.markdown_cache.prepare(i, stored.revision, width,
                                                                ui::theme::registry::active_index(),
                                                                {entry_text(stored.raw)});
                    lines.insert(lines.end(), prepared->lines.lines().begin(), prepared->lines.lines().end());
                    continue;
                }
                for (auto& row : utils::text::wrap_hard(entry_text(stored.raw), width))
                    lines.emplace_back(tui::Line(std::move(row)));
            }
            return lines;
        };
        std::vector<tui::Line> lines = wrap_at(tr.width);
        // Longer than the area: one column less for the scrollbar.
        const bool overflow = lines.size() > tr.height && tr.width > 1;
        if (overflow) lines = wrap_at(static_cast<std::uint16_t>(tr.width - 1));
        draw_transcript_rows(*this, buf, tr, lines, overflow);
    }

    const auto kind = session.status.kind();
    if (kind == Status::Kind::Starting || kind == Status::Kind::Busy || view.command_loading) {
        ui::loading::IndicatorView indicator;
        indicator.status = loading_status(kind);
        indicator.busy_since = session.status.busy_since();
        indicator.server_closed = session.server_closed;
        indicator.startup_error = session.startup_error;
        indicator.command_loading = view.command_loading;
        indicator.shell_started = session.shell_started;
        indicator.now = now;
        ui::loading::draw(view.loading, indicator, buf, chunks.loading);
    }

    if (inputs.has_todos)
        ui::todo::draw_row(todo_tracker::summary_line(todos.items), view.mouse.regions, buf, chunks.todo);
    mouse::register_region(*this, chunks.popup, mouse::MouseTarget::Completion);
    ui::completion_popup::draw(completion, view.mouse.regions, buf, chunks.popup);
    ui::chat_input::DrawState composer_state{composer};
    composer_state.halted = kind == Status::Kind::Halted;
    composer_state.blink_visible = view.cursor_visible;
    composer_state.subagents_focused = subagents.list_focused;
    if (const auto* profile = agents::displayed(*this)) {
        composer_state.agent = ui::chat_input::AgentIndicator{profile->display_name, profile->safety,
                                                              agents::bypass_tool_permissions(*this)};
    }
    composer_state.spinner = agents::spinner_glyph(*this);
    if (voice.state == RecordingState::Capturing) composer_state.voice = ui::chat_input::VoiceState::Recording;
    if (voice.state == RecordingState::Transcribing) composer_state.voice = ui::chat_input::VoiceState::Transcribing;
    composer_state.voice_level = voice.level->load(std::memory_order_relaxed);
    composer_state.voice_frame = voice.animation_frame;
    ui::chat_input::draw(composer_state, buf, chunks.composer);

    ui::bottom_bar::BarView bar;
    if (session_cwd) {
        bar.cwd = *session_cwd;
    } else if (!cwd.empty()) {
        bar.cwd = cwd;
    }
    bar.pid = static_cast<std::uint32_t>(::getpid());
    bar.context_tokens = context_tokens;
    bar.context_window = context_window;
    bar.replaying = replay::replaying();
    bar.now = now;
    mouse::register_region(*this, chunks.loading, mouse::MouseTarget::LoadingRow);
    selection.regions[selection::region::kStatus].area = chunks.loading;
    mouse::register_region(*this, chunks.composer, mouse::MouseTarget::Composer);

    const bool autocopy = startup_config.autocopy_to_clipboard;
    ui::bottom_bar::draw(bar, selection.bottom_bar, autocopy,
                         [this](const std::string& text) {
                             ui::notice::copied(overlays.notice, clipboard::copy_to_clipboard(text));
                         },
                         view.mouse.regions, buf, chunks.bottom);

    ui::toast::draw(overlays.toasts, view.toast_rects, view.selected_toast, view.mouse.regions, buf, area,
                    ui::frame_layout::toast_anchor(area, chunks.composer, chunks.subagents), now);
    // An expired toast takes its selection with it.
    if (const auto& sel = selection.selection; sel && sel->slot == selection::region::kToast) {
        const auto owner = sel->owner;
        if (std::none_of(view.toast_rects.begin(), view.toast_rects.end(),
                         [&](const ui::toast::ToastRect& r) { return r.id == owner; }))
            selection::clear_region(*this, selection::region::kToast, owner);
    }
    for (std::uint8_t slot = 0; slot < selection::region::kSlots; ++slot) selection::overlay_region(*this, buf, slot);
}

namespace {

// The settled conditions other than the status.
bool nothing_pending(const App& app) {
    return !(app.config_screen.open && app.config_screen.waiting_for_fields) && !app.theme_picker.preview_deadline &&
           app.in_flight.count() == 0 && !app.subagents.refresh_at;
}

}  // namespace

bool App::is_settled() const {
    return (trust_folders.is_open || session.status.kind() != Status::Kind::Starting) && nothing_pending(*this);
}

bool App::is_idle() const {
    if (trust_folders.is_open) return true;
    const auto kind = session.status.kind();
    return (kind == Status::Kind::Idle || kind == Status::Kind::Halted) && nothing_pending(*this) &&
           commands.deferred_inputs.empty() && queue.is_empty() && !teleport::busy(*this);
}

}  // namespace qarv::app
