/*
 * Has the server run a shell command and follows it from the typed line to its end. run starts the
 * command when idle or parks it while the session is starting, and flush_pending starts the parked
 * one later. start stores a fresh operation id in app.shell and spawns the request; apply_started
 * and finish compare their id with it before changing that state. An interrupt that comes before
 * the command's entry is only noted, and apply_started sends it.
 */
#include "commands/shell.hpp"

#include <memory>
#include <utility>

#include "commands/event/event.hpp"
#include "commands/submission.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::shell {

namespace {

using server::json::Json;

// Waits for the app-server to finish the command. The command text goes only
// into the request; it is never logged.
asio::awaitable<void> run_task(std::shared_ptr<server::process::Client> client, rt::Sender<event::CommandEvent> tx,
                               rt::InFlight::Guard guard, Json params, std::string operation_id) {
    // Stays empty on success; the reply's content is not used, only the fact that the request
    // ended.
    std::optional<std::string> error;
    try {
        co_await client->request("session/shellCommand", std::move(params));
    } catch (const Error& e) {
        error = "Command failed: " + e.message();
    } catch (const std::exception& e) {
        error = std::string("Command failed: ") + e.what();
    }
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    event::CommandEvent ev{std::move(guard), event::ShellFinished{std::move(operation_id), std::move(error)}};
    co_await event::deliver(std::move(tx), std::move(ev));
}

// Holds no in-flight guard and sends no event, so an interrupt is not counted as a command task.
asio::awaitable<void> interrupt_task(std::shared_ptr<server::process::Client> client, Json params) {
    try {
        co_await client->request("session/shellCommand", std::move(params));
    } catch (const std::exception&) {
        // The command ends through its own reply; a failed interrupt changes nothing.
    }
}

// An interrupt passes no command; the operation id alone tells which one to stop.
Json params(const std::string& session_id, std::optional<std::string> command, const std::string& operation_id,
            server::types::ShellCommandAction action) {
    server::types::SessionShellCommandParams p;
    p.session_id = session_id;
    p.command = std::move(command);
    p.operation_id = operation_id;
    p.action = action;
    return server::types::encode(p);
}

}  // namespace

Json run_params(const std::string& session_id, const std::string& command, const std::string& operation_id) {
    return params(session_id, command, operation_id, server::types::ShellCommandAction::run);
}

Json interrupt_params(const std::string& session_id, const std::string& operation_id) {
    return params(session_id, std::nullopt, operation_id, server::types::ShellCommandAction::interrupt);
}

bool can_start(const app::App& app) { return app.session.id && app.commands->sender; }

void run(app::App& app, server::process::Client& client, const std::string& command, const std::string& line) {
    const auto kind = app.session.status.kind();
    if (kind == app::Status::Kind::Idle) {
        // Tested before clear_and_remember, so a line that cannot start is not taken.
        if (!can_start(app)) return;
        submission::clear_and_remember(app, line);
        start(app, client, command);
    } else if (kind == app::Status::Kind::Starting && !app.shell.pending) {
        // Only one command is parked: with "ls" waiting, a second line "pwd" is ignored and "ls"
        // stays.
        submission::clear_and_remember(app, line);
        app.shell.pending = command;
    }
}

void start(app::App& app, server::process::Client& client, std::string command) {
    if (!app.session.id || !app.commands->sender) return;
    std::string session_id = *app.session.id;
    auto tx = *app.commands->sender;
    app.begin_command_loading();
    app.notifier.set_running(true);
    auto guard = app.in_flight.enter();

    std::string operation_id = message_id::make();
    auto& shell = app.shell;
    // The state is in place before the task is spawned, so an entry or result with this id finds
    // its match.
    shell.operation_id = operation_id;
    shell.started_at = app::Clock::now();
    shell.started = false;
    // A request left over from an interrupt with nothing running must not stop the new command.
    shell.interrupt_requested = false;
    app.view->loading.set_label("Running command");

    Json p = run_params(session_id, command, operation_id);
    if (!app.executor) return;  // no runtime (tests): the guard goes with the task that never ran
    rt::spawn(app.executor, run_task(client.shared_from_this(), std::move(tx), std::move(guard), std::move(p),
                                     std::move(operation_id)));
}

void flush_pending(app::App& app, server::process::Client& client) {
    // The slot is emptied first so the command cannot start twice, and refilled below when it
    // cannot start yet.
    auto pending = std::exchange(app.shell.pending, std::nullopt);
    if (!pending) return;
    if (!can_start(app)) {
        app.shell.pending = std::move(pending);
        return;
    }
    start(app, client, std::move(*pending));
}

void apply_started(app::App& app, server::process::Client& client, const std::string& entry_id) {
    auto& shell = app.shell;
    if (!shell.operation_id || *shell.operation_id != entry_id) return;
    shell.started = true;
    // The exchange clears the request, so a repeated entry with the same id does not send a second
    // interrupt.
    if (std::exchange(shell.interrupt_requested, false)) send_interrupt(app, client);
}

void interrupt(app::App& app, server::process::Client& client) {
    if (app.shell.started)
        send_interrupt(app, client);
    else
        app.shell.interrupt_requested = true;
}

void send_interrupt(app::App& app, server::process::Client& client) {
    // Without an operation id the command has already ended or never began, and there is nothing
    // to stop.
    if (!app.session.id || !app.shell.operation_id || !app.executor) return;
    rt::spawn(app.executor, interrupt_task(client.shared_from_this(),
                                           interrupt_params(*app.session.id, *app.shell.operation_id)));
}

void finish(app::App& app, const std::string& operation_id, const std::optional<std::string>& error) {
    auto& shell = app.shell;
    // A late result for an older command must not clear the state of a newer one: finish for "a"
    // while "b" runs leaves "b" as it is.
    if (shell.operation_id && *shell.operation_id == operation_id) {
        shell.operation_id.reset();
        shell.started_at.reset();
        shell.started = false;
        shell.interrupt_requested = false;
        // Taken from the session status because a turn may still be busy when the command ends.
        app.notifier.set_running(app.session.status.is_busy());
    }
    // Outside the id check, so the error is shown even when the operation is no longer the current
    // one.
    if (error) transcript::local::add_command_error(app.view->transcript, message_id::make(), *error);
}

}  // namespace qarv::commands::shell
