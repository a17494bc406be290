// The whole state of the interactive front end, owned by the event loop and
// touched only on its thread.
//
//   App                        every feature's state, the view, the feature channel slots
//   App::set_status(s)         Starting / Halted / Idle / Busy(since)
//   App::set_session_id(id)
//   App::restart_loading(), begin_command_loading()
//   App::draw(frame)           one frame
//   App::show_toast(text, level, seconds)
//   App::toggle_tools(), expand_rebuilt_tools()
//   App::toggle_recording(), stop_recording(), cancel_recording(), apply_voice_event(ev)
//   App::set_app_focus(b), set_app_focus_from_terminal()
//   App::commit_finished(guard), recording_active()
//   ChatInput::normalize_positions()
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>
#include <atomic>

#include "commands/agents.hpp"
#include "approval/approval.hpp"
#include "entry/cli.hpp"
#include "commands/event.hpp"
#include "composer/completion_manager.hpp"
#include "config/config.hpp"
#include "connector_auth/connector_auth.hpp"
#include "observability/feedback.hpp"
#include "config/log_level_picker.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "message_queue/events.hpp"
#include "config/model_picker.hpp"
#include "mouse/mouse.hpp"
#include "transcript/older_history.hpp"
#include "composer/paste_image.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "selection/selection.hpp"
#include "server/types.hpp"
#include "subagents/subagents.hpp"
#include "observability/telemetry.hpp"
#include "teleport/teleport.hpp"
#include "terminal/terminal_notifier.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "transcript/transcript.hpp"
#include "startup/trust_folders.hpp"
#include "tui/diff_terminal.hpp"
#include "transcript/turn_summary.hpp"
#include "ui/banner.hpp"
#include "ui/loading.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/mouse_regions.hpp"
#include "ui/toast.hpp"
#include "ui/todo.hpp"
#include "utils/file_index.hpp"
#include "utils/history_manager.hpp"
#include "utils/startup_cache.hpp"
#include "utils/transcript_cache.hpp"
#include "config/voice.hpp"

namespace qarv::app {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using ui::toast::Toast;
using ui::toast::ToastLevel;

// The session's activity.
class Status {
public:
    enum class Kind { Starting, Halted, Idle, Busy };

    static Status starting() { return Status(Kind::Starting, {}); }
    static Status halted() { return Status(Kind::Halted, {}); }
    static Status idle() { return Status(Kind::Idle, {}); }
    static Status busy(Instant since) { return Status(Kind::Busy, since); }

    Kind kind() const { return kind_; }
    bool is_busy() const { return kind_ == Kind::Busy; }
    // When the running turn or command began; none unless busy.
    std::optional<Instant> busy_since() const {
        return is_busy() ? std::optional<Instant>(since_) : std::nullopt;
    }
    bool operator==(const Status&) const = default;

private:
    Status(Kind kind, Instant since) : kind_(kind), since_(since) {}
    Kind kind_;
    Instant since_;
};

struct Session {
    std::optional<std::string> id;
    Status status = Status::starting();
    std::optional<std::string> startup_error;
    bool compacting = false;
    std::optional<Instant> shell_started;  // a shell command runs since then
    bool server_closed = false;
    bool server_close_surfaced = false;
};

// The composer's editable state (its editing is the composer's own).
struct ChatInput {
    struct Snapshot {
        std::string text;
        std::size_t cursor = 0;
        bool operator==(const Snapshot&) const = default;
    };
    enum class EditKind { Typing, Other };
    struct Edit {
        Snapshot before;
        Snapshot after;
        EditKind kind = EditKind::Typing;
        Instant at;
    };

    std::string text;
    std::size_t cursor = 0;                        // byte offset into text
    std::optional<std::size_t> selection_anchor;  // the selection spans anchor to cursor
    std::vector<Edit> undo;
    std::optional<Snapshot> pending_snapshot;
    std::optional<utils::history_manager::HistoryManager> prompt_history;

    Snapshot snapshot() const { return {text, cursor}; }
    // Clamps the cursor and the anchor into the text, onto character boundaries.
    void normalize_positions();
};

struct Overlays {
    ui::toast::ToastQueue toasts;
    ui::notice::Notice notice;
};

enum class RecordingState { Idle, Capturing, Transcribing };
using voice::Recording;

// What the transcription telemetry events report of one recording.
struct RecordingTracking {
    std::optional<std::uint64_t> recording_duration_ms;  // set when the recording is stopped
    std::string recording_id;
    std::string model;  // the transcription model the recorder reported
    std::optional<Instant> started_at;
    std::uint64_t transcript_length = 0;  // Unicode scalar values received

    // Milliseconds since `started_at`, 0 without it or when the clock went back.
    std::uint64_t elapsed_ms(Instant now = Clock::now()) const;
    server::json::Json start_properties() const;
    server::json::Json done_properties(Instant now = Clock::now()) const;
    server::json::Json error_properties(const std::string& error, Instant now = Clock::now()) const;
    server::json::Json cancel_properties(Instant now = Clock::now()) const;
};

struct Voice {
    bool enabled = false;  // voice mode switched on in the settings
    std::optional<voice::TranscriptionConfig> transcription;
    RecordingState state = RecordingState::Idle;
    std::optional<Recording> recording;
    RecordingTracking tracking;
    voice::AudioLevel level = std::make_shared<std::atomic<float>>(0.0f);
    std::optional<rt::Sender<voice::VoiceEvent>> sender;
    std::uint64_t animation_frame = 0;
};

// Where the transcript view is anchored.
struct VisibleRow {
    std::size_t entry = 0;
    std::uint16_t row = 0;
    std::uint16_t offset = 0;
    bool operator==(const VisibleRow&) const = default;
};
struct FollowBottom {
    bool operator==(const FollowBottom&) const = default;
};
using ScrollAnchor = std::variant<FollowBottom, VisibleRow>;

struct EntryRow {
    std::uint16_t first_row = 0;
    std::uint16_t end_row = 0;
    std::optional<std::uint16_t> column;
    std::string entry_id;
};

// What exists for drawing: the transcript, its caches, animations and the hit
// lists of the last frame.
struct View {
    utils::transcript_cache::TranscriptCache cache;
    ui::markdown::cache::MarkdownCache markdown_cache;
    ui::banner::Banner banner;
    mouse::MouseState mouse;
    transcript::Transcript transcript;
    std::vector<EntryRow> entry_rows;
    ui::MouseRegions mouse_regions;
    std::vector<ui::toast::ToastRect> toast_rects;
    std::optional<std::uint64_t> selected_toast;
    ui::loading::LoadingAnim loading{"Initializing"};
    std::vector<VisibleRow> visible_rows;
    ScrollAnchor anchor = FollowBottom{};
    tui::Rect loading_rect;
    tui::Rect composer_rect;
    std::set<std::string> expanded_ids;
    std::uint16_t scroll_offset = 0;  // rows from the bottom
    bool tools_collapsed = true;
    bool command_loading = false;
    bool cursor_visible = true;
    bool app_focus = true;
};

struct App {
    terminal_notifier::TerminalNotifier notifier;
    ChatInput composer;
    Session session;
    agents::Agents agents;
    View view;
    selection::SelectionState selection;
    Overlays overlays;
    completion_manager::Completion completion;
    Voice voice;
    config::ConfigScreen config_screen;
    theme_picker::ThemePicker theme_picker;
    model_picker::ModelPicker model_picker;
    log_level_picker::LogLevelPicker log_level_picker;
    thinking_picker::ThinkingPicker thinking_picker;
    resume_picker::ResumePicker resume_picker;
    rewind::Rewind rewind;
    teleport::RemoteProject remote_project;
    teleport::Teleport teleport;
    approval::State approval;
    question_app::QuestionApp question;
    mcp::MCPApp mcp;
    mcp_oauth::MCPOAuthApp mcp_oauth;
    connector_auth::ConnectorAuthApp connector_auth;
    trust_folders::TrustFolders trust_folders;
    feedback::Feedback feedback;
    turn_summary::Narrator narrator;
    message_queue::QueueController queue;
    subagents::Subagents subagents;
    older_history::OlderHistory older_history;
    commands::event::Commands commands;
    paste_image::PastedImages pasted_images;
    std::optional<rt::Sender<telemetry::TelemetryEvent>> telemetry_tx;
    rt::InFlight in_flight;
    std::vector<ui::todo::TodoItem> todos;
    bool todo_sidebar = false;

    // Read by the event loop at the top of a turn and after start-up events.
    bool suspend_requested = false;
    bool trust_dialog_open = false;

    // Set by start-up.
    std::optional<std::string> initial_prompt;
    bool teleport_requested = false;
    server::types::AgentConfig agent_config;
    std::string cwd;
    cli::StartupResume resume;
    std::shared_ptr<utils::file_index::FileIndex> file_index;
    std::vector<utils::startup_cache::Skill> skills;
    utils::startup_cache::StartupConfig startup_config;
    std::uint64_t context_tokens = 0;
    std::uint64_t context_window = 0;
    std::optional<rt::Sender<std::string>> trust_gate;

    std::uint64_t loading_frame = 0;  // advanced with the loading animation

    void set_status(Status status);
    void set_session_id(std::string id);
    void restart_loading();
    void begin_command_loading();
    void draw(tui::Frame& frame);
    void show_toast(std::string text, ToastLevel level, std::uint64_t lifetime_seconds);
    void toggle_tools();
    void expand_rebuilt_tools();
    void toggle_recording();
    void stop_recording();
    void cancel_recording();
    void apply_voice_event(voice::VoiceEvent event);
    void set_app_focus(bool focused);
    void set_app_focus_from_terminal();
    // Counts one applied event of a counted task family as finished.
    void commit_finished(rt::InFlight::Guard& guard) { guard.release(); }
    bool recording_active() const { return voice.state == RecordingState::Capturing; }
};

}  // namespace qarv::app
