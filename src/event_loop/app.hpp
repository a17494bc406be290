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
//   App::set_app_focus(b), set_app_focus_from_terminal(), dismiss_completion()
//   App::commit_finished(guard), recording_active()
//
// The header stays light: a feature's state that needs the feature's own
// headers is held boxed (event_loop/boxed.hpp) behind a forward declaration,
// so `app.composer->text` reads through `->` and a source that touches the
// composer includes composer/chat_input.hpp itself. The drawing state is in
// event_loop/view.hpp, the overlays in event_loop/overlays.hpp, the voice
// capture in event_loop/voice_state.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "commands/event/account_reads.hpp"
#include "commands/retry.hpp"
#include "commands/retry_continuation.hpp"
#include "commands/shell.hpp"
#include "config/voice.hpp"
#include "composer/completion_manager.hpp"
#include "event_loop/boxed.hpp"
#include "event_loop/quit_manager.hpp"
#include "observability/telemetry.hpp"
#include "rt/inflight.hpp"
#include "rt/spawn.hpp"
#include "server/json.hpp"
#include "server/types_params.hpp"
#include "startup/resume_choice.hpp"
#include "startup/worktree/info.hpp"
#include "teleport/state.hpp"
#include "terminal/terminal_notifier.hpp"
#include "ui/toast/level.hpp"

// The features whose state App holds boxed; each source that touches one
// includes the feature's header.
namespace qarv::agents { struct Agents; }
namespace qarv::approval { struct State; }
namespace qarv::chat_input { struct ChatInput; }
namespace qarv::commands::event { struct Commands; }
namespace qarv::config { struct ConfigScreen; }
namespace qarv::connector_auth { struct ConnectorAuthApp; }
namespace qarv::feedback { struct Feedback; }
namespace qarv::log_level_picker { struct LogLevelPicker; }
namespace qarv::mcp { struct MCPApp; }
namespace qarv::mcp_oauth { struct MCPOAuthApp; }
namespace qarv::message_queue { struct QueueController; }
namespace qarv::model_picker { struct ModelPicker; }
namespace qarv::older_history { struct OlderHistory; }
namespace qarv::paste_image { struct State; }
namespace qarv::qarv_code_project { struct State; }
namespace qarv::question_app { struct QuestionApp; }
namespace qarv::resume_picker { struct ResumePicker; }
namespace qarv::rewind { struct Rewind; }
namespace qarv::ui::selection::state { struct State; }
namespace qarv::server::process { struct Notification; }
namespace qarv::subagents { struct Subagents; }
namespace qarv::theme_picker { struct ThemePicker; }
namespace qarv::thinking_picker { struct ThinkingPicker; }
namespace qarv::todo_tracker { struct TodoTracker; }
namespace qarv::trust_folders { struct TrustFolders; }
namespace qarv::tui { class Frame; }
namespace qarv::turn_summary { struct Narrator; }
namespace qarv::ui::notice { struct Notice; }
namespace qarv::ui::toast { struct Toast; class ToastQueue; }
namespace qarv::utils::file_index { class FileIndex; }
namespace qarv::utils::startup_cache { struct StartupConfig; }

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
    void store(std::string key, commands::event::AccountReads reads) {
        stored.emplace(std::move(key), std::move(reads));
    }
};

// The toasts and the notice line: event_loop/overlays.hpp.
struct Overlays;

struct Voice;  // event_loop/voice_state.hpp
struct View;   // event_loop/view.hpp

struct App {
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    terminal_notifier::TerminalNotifier notifier;
    quit_manager::QuitManager quit;
    Boxed<ChatInput> composer;
    Session session;
    Boxed<agents::Agents> agents;
    Boxed<View> view;
    Boxed<ui::selection::state::State> selection;
    Boxed<Overlays> overlays;
    completion_manager::Completion completion;
    Boxed<Voice> voice;
    Boxed<config::ConfigScreen> config_screen;
    Boxed<theme_picker::ThemePicker> theme_picker;
    Boxed<model_picker::ModelPicker> model_picker;
    Boxed<log_level_picker::LogLevelPicker> log_level_picker;
    Boxed<thinking_picker::ThinkingPicker> thinking_picker;
    Boxed<resume_picker::ResumePicker> resume_picker;
    Boxed<rewind::Rewind> rewind;
    Boxed<qarv_code_project::State> project_picker;
    std::optional<teleport::Operation> teleport_operation;  // the running teleport
    Boxed<approval::State> approval;
    Boxed<question_app::QuestionApp> question;
    Boxed<mcp::MCPApp> mcp;
    Boxed<mcp_oauth::MCPOAuthApp> mcp_oauth;
    Boxed<connector_auth::ConnectorAuthApp> connector_auth;
    Boxed<trust_folders::TrustFolders> trust_folders;
    Boxed<feedback::Feedback> feedback;
    Boxed<turn_summary::Narrator> narrator;
    Boxed<message_queue::QueueController> queue;
    Boxed<subagents::Subagents> subagents;
    Boxed<older_history::OlderHistory> older_history;
    Boxed<commands::event::Commands> commands;
    Boxed<paste_image::State> pasted_images;
    std::optional<rt::Sender<telemetry::TelemetryEvent>> telemetry_tx;
    rt::InFlight in_flight;
    asio::any_io_executor executor;  // where background work is spawned; none in tests without a runtime
    Boxed<todo_tracker::TodoTracker> todos;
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
    startup::StartupResume resume;
    std::shared_ptr<utils::file_index::FileIndex> file_index;
    std::vector<std::pair<std::string, std::string>> skills;  // utils::startup_cache::Skill: name, description
    Boxed<utils::startup_cache::StartupConfig> startup_config;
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
    std::optional<commands::event::AccountReads> account_reads;  // the post-ready reads, for /whoami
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
    // Closes the completion popup until the next edit, as Esc does; for
    // features that move the focus away from the composer.
    void dismiss_completion();
    void set_app_focus_from_terminal();
    // Counts one more background task in flight, until its event is applied
    // or dropped; every spawner of a counted task takes one before spawning.
    rt::InFlight::Guard commit_started() { return in_flight.enter(); }
    // Counts one applied event of a counted task family as finished.
    void commit_finished(rt::InFlight::Guard& guard) { guard.release(); }
    bool recording_active() const;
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
