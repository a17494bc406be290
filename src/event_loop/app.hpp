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

#include <asio/any_io_executor.hpp>

#include "commands/agents.hpp"
#include "commands/retry.hpp"
#include "commands/retry_continuation.hpp"
#include "commands/shell.hpp"
#include "event_loop/quit_manager.hpp"
#include "event_loop/todo_tracker.hpp"
#include "startup/worktree/worktree.hpp"
#include "approval/approval.hpp"
#include "entry/cli.hpp"
#include "commands/event.hpp"
#include "composer/chat_input.hpp"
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
#include "qarv_code_project/qarv_code_project.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "rt/spawn.hpp"
#include "selection/selection.hpp"
#include "server/process.hpp"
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
#include "ui/toast.hpp"
#include "ui/todo.hpp"
#include "ui/transcript/hits.hpp"
#include "utils/file_index.hpp"
#include "utils/history_manager.hpp"
#include "utils/scroll.hpp"
#include "utils/startup_cache.hpp"
#include "utils/transcript_cache.hpp"
#include "config/voice.hpp"
#include "config/voice/tracking.hpp"
#include "config/voice_app.hpp"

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
    std::optional<std::string> startup_error;  // the halt text: why the session is halted
    std::optional<std::string> current_turn_id;
    bool last_turn_retryable = false;
    bool compacting = false;
    bool server_closed = false;
    bool server_close_surfaced = false;
};

// The session's token and cost figures as the app-server last reported them.
struct Stats {
    std::uint64_t steps = 0;
    std::uint64_t session_prompt_tokens = 0;
    std::uint64_t session_completion_tokens = 0;
    std::uint64_t session_cached_tokens = 0;
    std::uint64_t last_turn_tokens = 0;
    std::uint64_t last_turn_cached_tokens = 0;
    double session_cost = 0.0;
    bool operator==(const Stats&) const = default;
};

// The session's usage when it became ready; the exit summary counts from here.
struct UsageBaseline {
    std::uint64_t prompt = 0;
    std::uint64_t completion = 0;
    std::uint64_t total = 0;
    bool operator==(const UsageBaseline&) const = default;
};

using chat_input::ChatInput;

// The last identity and account reads, kept under the active model they were
// read for: a change of model or thinking level reads them again.
struct WhoamiCache {
    std::optional<std::pair<std::string, commands::event::AccountReads>> stored;

    bool hit(const std::string& key) const { return stored && stored->first == key; }
    void store(std::string key, commands::event::AccountReads reads) { stored.emplace(std::move(key), std::move(reads)); }
};

struct Overlays {
    ui::toast::ToastQueue toasts;
    ui::notice::Notice notice;
};

enum class RecordingState { Idle, Capturing, Transcribing };
using voice::Recording;

using voice::tracking::RecordingTracking;

struct Voice {
    bool enabled = false;  // voice mode switched on in the settings
    std::optional<voice::TranscriptionConfig> transcription;
    RecordingState state = RecordingState::Idle;
    std::optional<Recording> recording;
    RecordingTracking tracking;
    voice::AudioLevel level = std::make_shared<std::atomic<float>>(0.0f);
    std::optional<rt::Sender<voice::VoiceEvent>> sender;
    std::uint64_t animation_frame = 0;
    voice_app::Dialog dialog;  // the voice settings dialog
};

using ScrollAnchor = utils::scroll::ScrollAnchor;
// One drawn transcript entry: rows [first_row, end_row) and its header row.
using EntryRow = ui::transcript::EntryRegion;

// What exists for drawing: the transcript, its caches, animations and the hit
// lists of the last frame.
struct View {
    utils::transcript_cache::TranscriptCache cache;
    ui::markdown::cache::MarkdownCache markdown_cache;
    ui::banner::Banner banner;
    mouse::MouseState mouse;
    transcript::Transcript transcript;
    std::vector<EntryRow> entry_rows;  // the entry regions
    std::vector<ui::transcript::VisibleLink> links;
    std::vector<ui::transcript::DiffGutterRegion> diff_gutters;
    std::vector<utils::scroll::VisibleEntry> visible_entries;
    std::vector<ui::transcript::HangingIndent> hanging_indents;
    std::vector<ui::selection::table::TableCellHit> table_cells;
    ui::transcript::Viewport transcript_viewport;
    std::vector<ui::toast::ToastRect> toast_rects;
    std::optional<std::uint64_t> selected_toast;
    ui::loading::LoadingAnim loading{"Initializing"};
    std::optional<ScrollAnchor> anchor;        // consumed by the next overflowing transcript frame
    std::optional<std::size_t> pending_jump;  // entry index brought to the top by the next frame
    tui::Rect loading_rect;
    tui::Rect composer_rect;
    tui::Rect subagent_list_rect;  // written by the subagent list's drawer
    std::set<std::string> expanded_ids;
    utils::scroll::Row scroll_offset = 0;  // rows from the bottom, as drawn
    utils::scroll::Row scroll_target = 0;  // rows from the bottom the drawn offset eases towards
    utils::scroll::Row last_document_height = 0;  // of the last overflowing frame
    bool at_top = true;                      // the first visible row is the document's first
    bool scrollbar_shown = false;
    std::uint64_t animation_tick = 0;        // drives spinners and pulses
    bool tools_collapsed = true;
    bool command_loading = false;
    bool cursor_visible = true;
    bool app_focus = true;
};

struct App {
    terminal_notifier::TerminalNotifier notifier;
    quit_manager::QuitManager quit;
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
    qarv_code_project::State project_picker;
    std::optional<teleport::Operation> teleport_operation;  // the running teleport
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
    paste_image::State pasted_images;
    std::optional<rt::Sender<telemetry::TelemetryEvent>> telemetry_tx;
    rt::InFlight in_flight;
    asio::any_io_executor executor;  // where background work is spawned; none in tests without a runtime
    todo_tracker::TodoTracker todos;
    bool todo_sidebar = false;
    bool todo_sidebar_shown = false;  // the last frame drew the sidebar
    commands::retry::RetryState retry;
    std::optional<commands::retry_continuation::Continuation> retry_continuation;
    commands::shell::ShellState shell;
    std::optional<rt::TaskHandle> stress_task;  // the "/stress" run; a finished one stays until the next

    // Read by the event loop at the top of a turn and after start-up events.
    bool suspend_requested = false;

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
    bool trust_prompted = false;  // the trust dialog was opened during start-up
    // Session notifications that arrived before the session was ready, in
    // arrival order; applied once the ready state is loaded (at most
    // kStartupHoldLimit of them).
    std::vector<server::process::Notification> startup_hold;

    // Set by start-up and kept up to date by the notification dispatcher.
    Stats stats;
    std::optional<UsageBaseline> usage_baseline;
    WhoamiCache whoami_cache;
    server::json::Json account;  // the post-ready account read
    std::optional<post_ready::AccountReads> account_reads;  // the post-ready reads, for /whoami
    // The start-up notices: the What's new and deprecation entries, the
    // runtime they were built from, the editor-extension invitation.
    std::optional<std::string> whats_new_id;
    std::optional<std::string> custom_tools_deprecation_id;
    server::json::Json banner_runtime;
    std::optional<std::string> promo_notice;  // markdown the transcript view draws under the banner
    server::json::Json runtime;  // the last runtime value applied
    bool ask_confirmation_on_exit = true;
    std::optional<server::json::Json> startup_telemetry;  // sent once the first frame is drawn
    std::optional<std::string> session_cwd;  // the session's working directory
    std::optional<worktree::WorktreeInfo> tracked_worktree;
    std::optional<worktree::WorktreeInfo> worktree;  // the one the ready event reported

    std::uint64_t loading_frame = 0;  // advanced with the loading animation
    // When the composer last handled a key; the approval and question typing pauses count from it.
    std::optional<Instant> last_key_press;

    void set_status(Status status);
    void set_session_id(std::string id);
    // The session's working directory, else the one the program was started
    // in; nothing when neither is known.
    const std::string* session_directory() const {
        if (session_cwd) return &*session_cwd;
        return cwd.empty() ? nullptr : &cwd;
    }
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
    // Counts one more background task in flight, until its event is applied
    // or dropped; every spawner of a counted task takes one before spawning.
    rt::InFlight::Guard commit_started() { return in_flight.enter(); }
    // Counts one applied event of a counted task family as finished.
    void commit_finished(rt::InFlight::Guard& guard) { guard.release(); }
    bool recording_active() const { return voice.state == RecordingState::Capturing; }
    // Nothing started is still on its way (the turn itself may run): the trust
    // dialog showing or the status not Starting, the settings screen not waiting
    // for its fields, no theme preview pending, no task in flight, no sub-agent
    // refresh scheduled.
    bool is_settled() const;
    // Nothing the user waits for: the trust dialog showing; or the status Idle or
    // Halted with the settled conditions, no input deferred during start-up, an
    // empty message queue and no teleport busy.
    bool is_idle() const;
};

}  // namespace qarv::app
