/*
 * Runs the `/mcp` subcommands: run picks one by its first word, and status, login, logout and add
 * each start a coroutine that sends an mcp_catalog request and turns the outcome into a Result or
 * Error for the transcript. Each of these four first takes a Dispatch, which carries the session
 * id, the sender and an in-flight guard, and the guard travels with the message to its delivery.
 * Standard exceptions from a request become error text rather than leaving the task. login_event
 * is shared by login and add.
 */
#include "mcp/commands.hpp"

#include <map>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "event_loop/app.hpp"
#include "mcp/mcp_command.hpp"
#include "commands/event/event.hpp"
#include "mcp/mcp.hpp"

namespace qarv::mcp::commands {

namespace commands_detail {

namespace cmd_event = qarv::commands::event;

// A request error's outermost message ("{method} failed"), else what the exception says.
std::string failure_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const qarv::Error*>(&e)) return error->message();
    return e.what();
}

Json session_params(const std::string& session_id) {
    Json p = Json::object();
    p["sessionId"] = session_id;
    return p;
}

// Takes its arguments by value, so the coroutine frame owns them after a caller such as reply has
// returned. The guard moves into the event and stays with the message.
asio::awaitable<void> deliver(rt::Sender<cmd_event::CommandEvent> sender, rt::InFlight::Guard guard,
                              Payload payload) {
    cmd_event::CommandEvent ev{std::move(guard), std::move(payload)};
    co_await cmd_event::deliver(std::move(sender), std::move(ev));
}

// (word, rest): the text up to the first white space, and what follows it, trimmed.
std::pair<std::string_view, std::string_view> split(std::string_view text) {
    // White space may be several bytes long, hence the length test. The rest keeps its inner
    // spaces and quotes for split_args: `add 'a b' --no-login` gives `add` and `'a b' --no-login`.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t n = text::leading_space_len(text.substr(i)); n > 0)
            return {text.substr(0, i), text::trim(text.substr(i + n))};
    }
    return {text, {}};
}

}  // namespace commands_detail

using commands_detail::cmd_event::Dispatch;
using Task = asio::awaitable<void>;
using ClientPtr = std::shared_ptr<server::process::Client>;

void reply(app::App& app, Payload payload) {
    if (!app.commands->sender || !app.executor) return;
    // The count is entered here, as the arguments are evaluated, and not when the task first runs,
    // so the reply is counted from this moment on.
    rt::spawn(app.executor, commands_detail::deliver(*app.commands->sender, app.in_flight.enter(), std::move(payload)));
}

std::string status_text(const Json& result) {
    const MCPState state = state_at(result, "/mcp").value_or(MCPState{});
    // Sorts the lines by name and keeps one per name; if a name comes twice, the later status
    // wins.
    std::map<std::string, std::string> by_name;
    for (auto& [name, status] : state.statuses()) by_name[name] = status;
    if (by_name.empty()) return "No MCP servers configured.";
    std::string out = "### MCP auth status\n";
    for (const auto& [name, status] : by_name) out += fmt::format("\n- `{}`: `{}`", name, status);
    return out;
}

// A failed request comes back as an Error payload, not as an exception. `client` is a plain
// reference, so the caller must keep the client alive until this finishes; login and add do so
// with the shared pointer in their own frames.
asio::awaitable<Payload> login_event(server::process::Client& client, std::string session_id, std::string name,
                                     rt::InFlight logins) {
    Json params = commands_detail::session_params(session_id);
    params["name"] = name;
    auto pending = logins.enter();
    std::optional<std::string> failure;
    try {
        co_await client.request("mcp_catalog/login", std::move(params));
    } catch (const std::exception& e) {
        failure = commands_detail::failure_text(e);
    }
    // Given back once the request has ended, whether it worked or failed, and before the message
    // is built or delivered.
    pending.release();
    if (failure) co_return commands_detail::cmd_event::Error{std::move(*failure)};
    co_return commands_detail::cmd_event::Result{fmt::format("MCP server `{}` authenticated.", name)};
}

void status(app::App& app, server::process::Client& client) {
    auto d = commands_detail::cmd_event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d || !app.executor) return;
    // The lambda captures nothing and takes all it needs as parameters: those live in the
    // coroutine frame, while captures would die with the temporary lambda, possibly before the
    // task resumes.
    rt::spawn(app.executor, [](ClientPtr c, Dispatch d) -> Task {
        Payload payload;
        try {
            Json result = co_await c->request("mcp_catalog/read", commands_detail::session_params(d.session_id));
            payload = commands_detail::cmd_event::Result{status_text(result)};
        } catch (const std::exception& e) {
            payload = commands_detail::cmd_event::Error{
                fmt::format("Failed to read MCP servers: {}", commands_detail::failure_text(e))};
        }
        // Delivery stands after the try block because co_await is not allowed inside a catch
        // handler; both outcomes share it.
        co_await commands_detail::deliver(std::move(d.sender), std::move(d.guard), std::move(payload));
    }(client.shared_from_this(), std::move(*d)));
}

void logout(app::App& app, server::process::Client& client, std::string name) {
    auto d = commands_detail::cmd_event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d || !app.executor) return;
    rt::spawn(app.executor, [](ClientPtr c, Dispatch d, std::string server) -> Task {
        Json params = commands_detail::session_params(d.session_id);
        params["name"] = server;
        Payload payload;
        try {
            co_await c->request("mcp_catalog/logout", std::move(params));
            payload = commands_detail::cmd_event::Result{fmt::format("MCP server `{}` logged out.", server)};
        } catch (const std::exception& e) {
            payload = commands_detail::cmd_event::Error{commands_detail::failure_text(e)};
        }
        co_await commands_detail::deliver(std::move(d.sender), std::move(d.guard), std::move(payload));
    }(client.shared_from_this(), std::move(*d), std::move(name)));
}

void login(app::App& app, server::process::Client& client, std::string name) {
    auto d = commands_detail::cmd_event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d || !app.executor) return;
    rt::spawn(app.executor, [](ClientPtr c, Dispatch d, std::string server, rt::InFlight logins) -> Task {
        Payload payload = co_await login_event(*c, d.session_id, std::move(server), std::move(logins));
        co_await commands_detail::deliver(std::move(d.sender), std::move(d.guard), std::move(payload));
    }(client.shared_from_this(), std::move(*d), std::move(name), app.mcp->logins));
}

// Delivers one message, or two when a login follows: the outcome of the add, then that of the
// login. The login also runs when the server was already configured, since only `args.login`
// decides it. A failed add ends with a single error and no login.
void add(app::App& app, server::process::Client& client, add_args::AddArgs args) {
    auto d = commands_detail::cmd_event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d || !app.executor) return;
    rt::spawn(app.executor, [](ClientPtr c, Dispatch d, add_args::AddArgs args, rt::InFlight counter,
                               rt::InFlight logins) -> Task {
        Json params = commands_detail::session_params(d.session_id);
        const Json added = mcp_command::add_params(args);
        for (const auto& [key, value] : added.items()) params[key] = value;
        Json result;
        std::optional<std::string> failure;
        try {
            result = co_await c->request("mcp_catalog/add", std::move(params));
        } catch (const std::exception& e) {
            failure = commands_detail::failure_text(e);
        }
        const Json* saved = result.is_object() ? &result : nullptr;
        // An answer without a string name counts as a failure, because the messages and the login
        // need the name, and the alias in `args` may be absent. The order of the tests matters, as
        // each relies on the one before.
        if (!failure && (saved == nullptr || !saved->contains("name") || !(*saved)["name"].is_string()))
            failure = "mcp_catalog/add response missing server name";
        if (failure) {
            // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
            Payload error = commands_detail::cmd_event::Error{std::move(*failure)};
            co_await commands_detail::deliver(std::move(d.sender), std::move(d.guard), std::move(error));
            co_return;
        }
        const std::string server = (*saved)["name"].get<std::string>();
        const auto created = saved->find("created");
        // A missing or non-boolean `created` reads as false, that is, as already configured.
        const bool is_new = created != saved->end() && created->is_boolean() && created->get<bool>();
        const std::string first = is_new ? fmt::format("Added OAuth MCP server `{}`.", server)
                                         : fmt::format("OAuth MCP server `{}` is already configured.", server);
        const std::string second =
            args.login ? std::string("Starting OAuth login...")
                       : fmt::format("Run `/mcp login {}` to authenticate, or `/mcp status` to inspect it.", server);
        // Taken before the first guard is handed over, so this task holds a count without a gap
        // between the two messages.
        rt::InFlight::Guard second_guard;
        if (args.login) second_guard = counter.enter();
        Payload announced = commands_detail::cmd_event::Result{fmt::format("{}\n{}", first, second)};
        // The sender is copied here, unlike the guard, because the second message still needs it.
        co_await commands_detail::deliver(d.sender, std::move(d.guard), std::move(announced));
        if (!args.login) co_return;
        Payload payload = co_await login_event(*c, d.session_id, server, std::move(logins));
        co_await commands_detail::deliver(std::move(d.sender), std::move(second_guard), std::move(payload));
    }(client.shared_from_this(), std::move(*d), std::move(args), app.in_flight, app.mcp->logins));
}

// Returns true for a known subcommand even if its arguments are wrong, as the usage error is then
// the answer; `status now` is handled, `stats` is not.
bool run(app::App& app, server::process::Client& client, std::string_view text) {
    namespace ev = commands_detail::cmd_event;
    if (text.empty()) return false;
    const auto [word, rest] = commands_detail::split(text);
    if (word == "status") {
        if (rest.empty()) {
            status(app, client);
        } else {
            reply(app, ev::Error{"Usage: /mcp status"});
        }
    } else if (word == "login" || word == "logout") {
        const bool in = word == "login";
        if (rest.empty()) {
            reply(app, ev::Error{in ? "Usage: /mcp login <alias>" : "Usage: /mcp logout <alias>"});
        } else if (in) {
            // The whole rest is the name, inner spaces included and quotes not removed.
            login(app, client, std::string(rest));
        } else {
            logout(app, client, std::string(rest));
        }
    } else if (word == "add") {
        // Only the lone flag gives the help; `--help x` goes to the parser, which reports an
        // unknown option.
        if (rest == "-h" || rest == "--help") {
            reply(app, ev::Result{add_args::add_help()});
        } else if (auto args = add_args::parse_add_args(rest)) {
            add(app, client, std::move(*args));
        } else {
            // `args` from the condition above is still in scope here and holds the error text; a
            // bare `add` arrives here with the usage line.
            reply(app, ev::Error{args.error()});
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace qarv::mcp::commands
