/*
 * Takes the line the user submits from the composer and decides what becomes of it: resume or
 * steer the queue, save an edit, run a command, shell line or teleport, or queue a prompt. The
 * checks in submit run in a fixed order, and a line that cannot run now is either refused with a
 * toast and left in the composer, or, while the session is starting, put in deferred_inputs for
 * flush_pending to replay. The start functions are coroutines that send a turn to the server
 * without touching the app. The interrupt functions set the app idle at once and tell the server
 * afterwards. Both submit and flush_pending return true only when dispatch::run_command did.
 */
#include "commands/submission.hpp"

#include <variant>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/shell.hpp"
#include "common/message_id.hpp"
#include "common/text.hpp"
#include "composer/completion_manager.hpp"
#include "composer/edit_history.hpp"
#include "composer/input.hpp"
#include "composer/input_modes.hpp"
#include "event_loop/app.hpp"
#include "message_queue/edit.hpp"
#include "message_queue/interrupt.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/selection.hpp"
#include "message_queue/steering.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/images.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "startup/banners.hpp"
#include "teleport/teleport.hpp"
#include "transcript/local.hpp"
#include "commands/event/event.hpp"
#include "composer/chat_input.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::submission {

namespace {

constexpr std::string_view kTarget = "qarv_rs::commands::submission";
constexpr std::uint64_t kToastSeconds = 5;

using server::json::Json;
namespace ic = input_modes::input_class;

// Built on the first call and shared by submit and flush_pending, so both recognise commands by
// the same two lookups.
const input_modes::CommandTable& command_table() {
    static const input_modes::CommandTable table{
        [](std::string_view alias) { return commands::has_command(alias); },
        [](std::string_view text) { return commands::parse(text); },
    };
    return table;
}

std::vector<std::string> skill_names(const app::App& app) {
    std::vector<std::string> names;
    names.reserve(app.skills.size());
    for (const auto& skill : app.skills) names.push_back(skill.first);
    return names;
}

void reset_completion(app::App& app) {
    app.completion = {};
    completion_manager::refresh(app);
}

// Asks reject_hint again on each call, because a command that has just run can change the answer
// for the next one.
bool may_run_now(const app::App& app) { return !reject_hint(app).has_value(); }

// Reads project_picker without a null check, so it must be set before any line is submitted.
bool project_request_in_flight(const app::App& app) { return app.project_picker->busy; }

// The line trimmed where it lies: a long paste is not copied once more.
std::string trimmed_in_place(std::string line) {
    // The view must point into line, since its distance from line.data() gives the offset to keep.
    // For "  hi  " start is 2 and size is 2: the resize to 4 cuts the tail, then erasing 2
    // characters leaves "hi". Erasing first would make start + size the wrong length.
    const std::string_view kept = text::trim(line);
    const auto start = static_cast<std::size_t>(kept.data() - line.data());
    const std::size_t size = kept.size();
    line.resize(start + size);
    line.erase(0, start);
    return line;
}

std::string with_hint(std::string_view lead, std::string_view hint) { return fmt::format("{} — {}", lead, hint); }

// Step 12: a prompt or a skill goes to the queue.
void queue_prompt(app::App& app, server::process::Client& client, std::string line,
                  std::optional<std::string_view> skill) {
    // Captures line by reference, so it has to run before line is moved into the queue request. A
    // skill is counted under its own name; any other prompt is only checked for "/loop".
    auto record = [&] {
        if (skill)
            telemetry::slash_command_used(app, *skill, "skill");
        else
            record_loop_usage(app, line);
    };
    // While a steering change is in flight the prompt is handed to steering instead of the queue.
    // If defer_prompt declines it, nothing is cleared or recorded here and the text stays in the
    // composer.
    if (message_queue::steering::mutation_in_flight(app)) {
        if (!message_queue::steering::defer_prompt(app, line)) return;
        clear_and_remember(app, line);
        record();
        return;
    }
    clear_and_remember(app, line);
    record();
    message_queue::requests::enqueue_prompt_with_images(app, client, std::move(line), {});
    message_queue::requests::resume(app, client);
}

// Owns its client pointer and parameters, so both last until the request completes, even though
// the caller has long returned.
asio::awaitable<void> interrupt_task(std::shared_ptr<server::process::Client> client, Json params) {
    try {
        co_await client->request("turn/interrupt", std::move(params));
    } catch (const std::exception&) {
        // The turn then ends through its own notifications.
    }
}

}  // namespace

// Returns why a line cannot run now, or nullopt if it can. The pause is tested first, so a paused
// queue that also holds entries gives the paused hint, not the busy one. A non-empty queue counts
// as busy even when the session is idle, which keeps commands from overtaking queued prompts.
std::optional<std::string_view> reject_hint(const app::App& app) {
    if (app.queue->paused) return kPausedHint;
    if (app.session.status.is_busy() || app.session.compacting || project_request_in_flight(app) ||
        app.teleport_operation || !app.queue->is_empty())
        return kBusyHint;
    return std::nullopt;
}

// Refuses a line without losing it: the composer text is not cleared, the cursor goes to the start
// with no selection, and the line is also added to the history.
void reject_input(app::App& app, const std::string& line, std::string message) {
    app.show_toast(std::move(message), app::ToastLevel::Warning, kToastSeconds);
    remember(app, line);
    app.composer->cursor = 0;
    app.composer->selection_anchor.reset();
    reset_completion(app);
}

bool reject_while_shell_runs(app::App& app, const std::string& line) {
    if (!app.shell.pending_or_running()) return false;
    reject_input(app, line, std::string(kShellBusy));
    return true;
}

// The counterpart of reject_input for a line that was accepted: the composer is emptied,
// completion is rebuilt for the empty text, and the line goes to the history.
void clear_and_remember(app::App& app, const std::string& line) {
    input::reset_history_state(*app.composer);
    app.composer->clear();
    reset_completion(app);
    remember(app, line);
}

// Does nothing when the composer has no prompt history. Without an executor the entry is added but
// not persisted here.
void remember(app::App& app, const std::string& line) {
    auto& history = app.composer->prompt_history;
    if (!history) return;
    // A recalled prompt must still name its images: their labels mean nothing
    // once the composer's pasted images are gone.
    const auto& images = app.composer->images;
    if (images.entries().empty())
        history->add(line);
    else
        history->add(images.with_paths(line));
    history->reset_navigation();
    if (app.executor) history->persist(app.executor);
}

void record_loop_usage(app::App& app, std::string_view line) {
    // A line that is no command parses to an empty optional, which never equals "/loop", so it
    // needs no test of its own.
    if (commands::parse(line) == "/loop") telemetry::slash_command_used(app, "/loop", "builtin");
}

// Handles one press of submit. Each branch must settle the composer itself or pass the line to
// something that does, because there is no common cleanup at the end.
bool submit(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded) {
    std::string line = trimmed_in_place(app.composer->submitted_text());
    const auto status = app.session.status.kind();
    // A halted session ignores the submit altogether; the text stays where it is.
    if (status == app::Status::Kind::Halted) return false;

    // An empty submit acts on the queue: it resumes a paused one, and otherwise steers with what
    // is pending.
    if (line.empty()) {
        if (app.queue->paused) {
            startup::banners::dismiss_whats_new(app);
            message_queue::requests::resume(app, client);
        } else {
            message_queue::steering::steer_pending(app, client);
        }
        return false;
    }
    startup::banners::dismiss_whats_new(app);

    // Comes before classification, so while a queued entry is being edited a line such as "/name"
    // is saved as text and not run as a command.
    if (app.queue->editing) {
        if (message_queue::selection::confirm_consumed_edit(app)) return false;
        clear_and_remember(app, line);
        // When the entry under edit has already been consumed there is nothing left to save into,
        // so the text is queued as a new prompt.
        if (message_queue::selection::finish_consumed_edit(app))
            message_queue::requests::enqueue_prompt(app, client, line);
        else
            message_queue::edit::save_edit(app, client, line);
        return false;
    }

    auto kind = input_modes::classify(line, skill_names(app), command_table());
    // A prompt's class holds a copy of the whole line, which is never read:
    // a long paste is not kept twice while it is queued.
    if (auto* prompt = std::get_if<ic::Prompt>(&kind)) std::string().swap(prompt->text);
    const bool starting = status == app::Status::Kind::Starting;

    if (const auto* command = std::get_if<ic::Command>(&kind)) {
        // Tested before the side-channel check, so every command waits for flush_pending while the
        // session starts.
        if (starting) {
            clear_and_remember(app, line);
            app.commands->deferred_inputs.push_back(line);
            return false;
        }
        // Side-channel commands skip the shell and busy checks and run even in the middle of a
        // turn. All others need an idle session.
        if (commands::is_side_channel(command->name))
            return dispatch::run_command(app, client, loaded, command->name, line);
        if (reject_while_shell_runs(app, line)) return false;
        if (auto hint = reject_hint(app)) {
            reject_input(app, line, with_hint("Slash commands cannot be queued", *hint));
            return false;
        }
        return dispatch::run_command(app, client, loaded, command->name, line);
    }

    if (reject_while_shell_runs(app, line)) return false;
    if (project_request_in_flight(app)) {
        reject_input(app, line, "Wait for the project request to finish.");
        return false;
    }
    // Only prompts and skills need this check, since a running teleport already makes reject_hint
    // refuse shell and teleport lines below.
    const bool prompt_like = std::holds_alternative<ic::Prompt>(kind) || std::holds_alternative<ic::Skill>(kind);
    if (prompt_like && app.teleport_operation) {
        reject_input(app, line, "Wait for the teleport to finish.");
        return false;
    }

    if (const auto* teleport_line = std::get_if<ic::Teleport>(&kind)) {
        if (starting) {
            clear_and_remember(app, line);
            app.commands->deferred_inputs.push_back(line);
        } else if (auto hint = reject_hint(app)) {
            reject_input(app, line, with_hint("Teleport cannot be queued", *hint));
        } else {
            clear_and_remember(app, line);
            teleport::submit(app, client, teleport_line->prompt);
        }
    } else if (const auto* shell_line = std::get_if<ic::Shell>(&kind)) {
        if (auto hint = reject_hint(app))
            reject_input(app, line, with_hint("Shell commands cannot be queued", *hint));
        else
            shell::run(app, client, shell_line->command, line);
    } else if (std::holds_alternative<ic::EmptyShell>(kind)) {
        // The error is shown in either case; only the clearing depends on the state, so the text
        // survives while the app is busy.
        if (reject_hint(app))
            remember(app, line);
        else
            clear_and_remember(app, line);
        transcript::local::add_command_error(app.view->transcript, message_id::make(), "No command provided after '!'");
    } else if (const auto* skill = std::get_if<ic::Skill>(&kind)) {
        queue_prompt(app, client, std::move(line), skill->name);
    } else {
        queue_prompt(app, client, std::move(line), std::nullopt);
    }
    return false;
}

// Replays the lines deferred during startup, in the order they were entered, and then puts back
// the draft the user has been typing meanwhile.
bool flush_pending(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded) {
    auto& c = *app.composer;
    if (app.commands->deferred_inputs.empty()) return false;
    // Emptying the list first means a command that defers another line adds to a fresh list, not
    // to the one being walked.
    auto lines = std::exchange(app.commands->deferred_inputs, {});
    // Commands can change the composer, so the draft and its undo history are set aside here and
    // restored after the loop. When a command returns true the function leaves without restoring
    // them.
    auto snapshot = edit_history::Snapshot::capture(c);
    auto undo = std::exchange(c.history, edit_history::EditHistory{});
    std::string saved = c.full_text();
    bool restore_mark = false;

    // Only the first refused line returns to the composer, and only if the draft was empty. With
    // no draft and both "/a" and "/b" refused, "/a" becomes saved and "/b" gets just a toast.
    auto refuse = [&](const std::string& line, std::string message) {
        app.show_toast(std::move(message), app::ToastLevel::Warning, kToastSeconds);
        if (saved.empty()) {
            saved = line;
            restore_mark = true;
        }
    };

    for (const auto& line : lines) {
        // Classified without skill names, as submit defers only commands and teleports.
        const auto kind = input_modes::classify(line, {}, command_table());
        if (const auto* teleport_line = std::get_if<ic::Teleport>(&kind)) {
            if (auto hint = reject_hint(app))
                refuse(line, with_hint("Teleport cannot be queued", *hint));
            else
                teleport::submit(app, client, teleport_line->prompt);
            continue;
        }
        auto name = commands::parse(line);
        if (!name) continue;
        if (commands::is_side_channel(*name) || may_run_now(app)) {
            if (dispatch::run_command(app, client, loaded, *name, line)) return true;
        } else {
            // Dereferencing the hint relies on may_run_now having just returned false, which means
            // reject_hint has a value.
            refuse(line, with_hint("Slash commands cannot be queued", *reject_hint(app)));
        }
    }

    // A returned line replaces the empty draft, so the old snapshot and undo history are dropped
    // with it.
    if (restore_mark) {
        c.load_full_text(saved);
        c.cursor = 0;
        c.selection_anchor.reset();
    } else {
        snapshot.restore(c);
        c.history = std::move(undo);
    }
    reset_completion(app);
    return false;
}

// Takes its arguments by value because references could dangle once the coroutine suspends. An
// injected prompt goes out as raw text through "turn/start"; any other is prepared by the server
// first and then enqueued. The same local_id serves as idempotency key and message or entry id,
// tying the request to the local message.
asio::awaitable<StartResult> start_turn_with(std::shared_ptr<server::process::Client> client, std::string session_id,
                                             std::string prompt, std::string local_id, TelemetrySender telemetry,
                                             bool injected) {
    try {
        if (injected) {
            server::types::TurnStartParams params;
            params.idempotency_key = local_id;
            params.session_id = session_id;
            params.message.push_back(server::types::ContentBlock::text(prompt));
            params.injected = true;
            params.client_user_message_id = local_id;
            co_await client->request("turn/start", server::types::encode(params));
            co_return StartResult{};
        }

        Json prepare = Json::object();
        prepare["sessionId"] = session_id;
        prepare["message"] = prompt;
        prepare["titleContent"] = nullptr;
        auto reply = co_await client->request_err("workspace/prompt/prepare", std::move(prepare));
        server::images::PreparedPrompt prepared = server::images::PreparedPrompt::from_text(prompt);
        if (reply) {
            // Three outcomes: a reply replaces the raw-text prompt, invalid parameters fail the
            // start, and any other error is logged and the raw text is sent, so a failed
            // preparation need not block the turn.
            prepared = server::images::PreparedPrompt::from_response(*reply, prompt);
        } else if (reply.error().is_invalid_params()) {
            co_return tl::unexpected(
                Error(server::process::RequestError("workspace/prompt/prepare", reply.error())));
        } else {
            observability::log(observability::Level::Warn, kTarget, "prompt preparation unavailable; using raw text",
                               {{"error", reply.error().text()}});
        }
        telemetry::record_mentions(telemetry, prepared.mentions, local_id);

        server::types::TurnInputEntry entry;
        entry.content = prepared.content_blocks(prompt);
        entry.entry_id = local_id;
        entry.role = "user";
        server::types::TurnEnqueueParams params;
        params.idempotency_key = local_id;
        params.session_id = session_id;
        params.entries.push_back(std::move(entry));
        co_await client->request("session/turn/enqueue", server::types::encode(params));
        co_return StartResult{};
    } catch (const Error& e) {
        co_return tl::unexpected(e);
    } catch (const std::exception& e) {
        co_return tl::unexpected(Error(e.what()));
    }
}

asio::awaitable<StartResult> start_turn(std::shared_ptr<server::process::Client> client, std::string session_id,
                                        std::string prompt, std::string local_id, TelemetrySender telemetry) {
    co_return co_await start_turn_with(std::move(client), std::move(session_id), std::move(prompt),
                                       std::move(local_id), std::move(telemetry), false);
}

asio::awaitable<StartResult> start_injected_turn(std::shared_ptr<server::process::Client> client,
                                                 std::string session_id, std::string prompt, std::string local_id,
                                                 TelemetrySender telemetry) {
    co_return co_await start_turn_with(std::move(client), std::move(session_id), std::move(prompt),
                                       std::move(local_id), std::move(telemetry), true);
}

// Shows the app as idle before the server has answered. Without a turn id yet, the interrupt is
// noted for when the turn starts, and repeated calls return early so the transcript gets one
// interrupt entry.
void interrupt_turn(app::App& app, server::process::Client& client) {
    const bool has_turn = app.session.current_turn_id.has_value();
    app.notifier.set_running(false);
    app.set_status(app::Status::idle());
    if (!has_turn && message_queue::interrupt::interrupt_pending(app)) return;
    telemetry::user_cancelled_action(app, "interrupt_agent");
    transcript::local::add_interrupt(app.view->transcript, message_id::make());
    if (has_turn)
        send_interrupt(app, client);
    else
        message_queue::interrupt::interrupt_on_start(app);
}

void send_interrupt(app::App& app, server::process::Client& client) {
    // Taking the id out means a second call finds none and sends nothing. It is cleared even if
    // the next check stops the request.
    auto turn_id = std::exchange(app.session.current_turn_id, std::nullopt);
    if (!app.session.id || !turn_id || !app.executor) return;
    server::types::TurnInterruptParams params{*app.session.id, std::move(*turn_id)};
    // shared_from_this keeps the client alive for the spawned task, and requires that the client
    // is already owned by a shared_ptr.
    rt::spawn(app.executor, interrupt_task(client.shared_from_this(), server::types::encode(params)));
}

}  // namespace qarv::commands::submission
