#include "event_loop/app.hpp"

#include <algorithm>
#include <limits>
#include <unistd.h>

#include "common/utf8.hpp"
#include "entry/replay.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/frame_layout.hpp"
#include "ui/theme.hpp"
#include "utils/text.hpp"

namespace qarv::app {

namespace {

using utf8::is_continuation;

// `pos` clamped into `text` and moved back onto a character boundary.
std::size_t clamp_to_boundary(const std::string& text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos > 0 && pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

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

// The plain text of one stored entry: its text content parts, else its text.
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
    auto text = raw.find("text");
    if (text != raw.end() && text->is_string()) return text->get<std::string>();
    return {};
}

void write_lines(tui::Buffer& buf, tui::Rect area, const std::vector<tui::Line>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < area.height; ++i) {
        buf.set_line(area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
    }
}

}  // namespace

void ChatInput::normalize_positions() {
    cursor = clamp_to_boundary(text, cursor);
    if (selection_anchor) selection_anchor = clamp_to_boundary(text, *selection_anchor);
}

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
                auto before = c.snapshot();
                c.selection_anchor.reset();
                c.pending_snapshot.reset();
                if (c.prompt_history) c.prompt_history->reset_navigation();
                c.text.insert(c.cursor, ev.text);
                c.cursor += ev.text.size();
                c.undo.push_back({std::move(before), c.snapshot(), ChatInput::EditKind::Typing, Clock::now()});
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
    view.mouse_regions.clear();
    const tui::Rect area = frame.area();
    if (area.width == 0 || area.height == 0) return;
    view.mouse_regions.push(area, ui::MouseTarget::Inert);
    tui::Buffer& buf = frame.buffer_mut();
    const Instant now = Clock::now();

    const auto split = ui::frame_layout::split_sidebar(area, todo_sidebar && !todos.empty());
    const auto& t = view.transcript;
    bool has_visible = false;
    for (std::size_t i = 0; i < t.size() && !has_visible; ++i) has_visible = !t.is_hidden(i);

    ui::frame_layout::MainInputs inputs;
    inputs.has_visible_entry = has_visible;
    inputs.has_todos = !todos.empty() && !todo_sidebar;
    inputs.composer_lines = 1 + static_cast<std::size_t>(std::count(composer.text.begin(), composer.text.end(), '\n'));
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
        std::vector<tui::Line> lines;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t.is_hidden(i)) continue;
            if (!lines.empty()) lines.emplace_back();
            const auto& stored = t.entries()[i];
            if (transcript::is_message_with_role(stored.entry, "assistant") ||
                transcript::is_message_with_role(stored.entry, "system")) {
                auto prepared = view.markdown_cache.prepare(i, stored.revision, tr.width,
                                                            ui::theme::registry::active_index(),
                                                            {entry_text(stored.raw)});
                lines.insert(lines.end(), prepared->lines.lines().begin(), prepared->lines.lines().end());
                continue;
            }
            for (auto& row : utils::text::wrap_hard(entry_text(stored.raw), tr.width))
                lines.emplace_back(tui::Line(std::move(row)));
        }
        const std::size_t shown = std::min<std::size_t>(lines.size(), tr.height);
        const tui::Rect rows{tr.x, static_cast<std::uint16_t>(tr.y + tr.height - shown), tr.width,
                             static_cast<std::uint16_t>(shown)};
        write_lines(buf, rows, {lines.end() - static_cast<std::ptrdiff_t>(shown), lines.end()});
        view.mouse_regions.push(tr, ui::MouseTarget::Transcript);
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

    ui::bottom_bar::BarView bar;
    if (!cwd.empty()) bar.cwd = cwd;
    bar.pid = static_cast<std::uint32_t>(::getpid());
    bar.context_tokens = context_tokens;
    bar.context_window = context_window;
    bar.replaying = replay::replaying();
    bar.now = now;
    ui::bottom_bar::draw(bar, selection.bottom_bar, false, {}, view.mouse_regions, buf, chunks.bottom);

    ui::toast::draw(overlays.toasts, view.toast_rects, view.selected_toast, view.mouse_regions, buf, area,
                    ui::frame_layout::toast_anchor(area, chunks.composer, chunks.subagents), now);
}

}  // namespace qarv::app
