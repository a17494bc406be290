/*
 * Drives one app-server connection from initialisation to a session the event loop can take over,
 * reporting progress through the event channel. Failures take two routes: a refused session start
 * comes back as a value and goes through handle_start_error, while other errors are thrown up to
 * handshake, which reports them as Failed. The intermediate events go through send_event, so a
 * receiver that has gone away stops the sequence at the next one. The order matters, because the
 * listing feeds the attach, the attach or the worktree settling fixes the session id, and the
 * later requests are made with that id.
 */
#include "startup/handshake.hpp"

#include "startup/reads.hpp"
#include "startup/request.hpp"
#include "startup/trust.hpp"
#include "terminal/terminal_detect.hpp"

namespace qarv::startup {

namespace {

using server::process::Client;

bool is_picker(const startup::StartupResume& resume) {
    return std::holds_alternative<startup::StartupResume::Picker>(resume.choice);
}

bool is_continue(const startup::StartupResume& resume) {
    return std::holds_alternative<startup::StartupResume::Continue>(resume.choice);
}

// Without a directory the key is still sent, with an explicit null, rather than left out.
Json cwd_params(const std::optional<std::string>& cwd) {
    Json params = Json::object();
    params["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
    return params;
}

// A failed request leaves only the note set. A successful one sets listed, and continue_id as well
// when the answer names a session as a string.
struct Listing {
    std::optional<Json> listed;
    std::optional<std::string> continue_id;
    std::optional<std::string> note;
};

// "session/list" for continue and the picker; a failure becomes the note the attach shows.
asio::awaitable<Listing> list_sessions(Client& client, const std::optional<std::string>& cwd) {
    Listing out;
    // Catching Error here keeps a failed listing from ending the handshake; the attach goes on
    // with the note instead.
    try {
        Json params = cwd_params(cwd);
        out.listed = co_await client.request("session/list", std::move(params));
    } catch (const Error& e) {
        out.note = "Failed to list sessions: " + e.message();
    }
    if (out.listed) {
        // The id is copied out of the answer, so it stays usable after the caller moves the answer
        // into an event.
        if (const Json* id = server::json::member(*out.listed, "continueSessionId"); id != nullptr && id->is_string())
            out.continue_id = id->get<std::string>();
    }
    co_return out;
}

// Only an explicit false counts as not ready. A missing or non-boolean "ready" counts as ready, so
// the wait is skipped.
bool runtime_not_ready(const Json& runtime) {
    const Json* ready = server::json::member(runtime, "ready");
    return ready != nullptr && ready->is_boolean() && !ready->get<bool>();
}

Json session_params(const std::string& session_id) {
    Json params = Json::object();
    params["sessionId"] = session_id;
    return params;
}

}  // namespace

server::types::InitializeParams initialize_params(server::types::ClientInfo info) {
    server::types::InitializeParams params;
    params.client_info = std::move(info);
    params.capabilities = {.callback_kinds = {"approval", "user_input"}, .client_tools = {}, .disabled_notifications = {}};
    return params;
}

std::string server_version_of(const Json& result) {
    return reads::str_at(result, "/serverInfo/version", kDefaultServerVersion);
}

asio::awaitable<std::string> initialize_connection(Client& client) {
    const Json params = server::types::encode(initialize_params({.name = "qarv_rs",
                                                                 .entrypoint = "cli",
                                                                 .version = QARV_VERSION,
                                                                 .title = "Qarv TUI",
                                                                 .terminal_emulator = terminal_detect::detect()}));
    const Json result = co_await request::call(client, "initialize", params);
    // Sent only after the "initialize" answer has arrived. A failed notify is returned, not
    // thrown, so it is turned into an exception here.
    auto sent = client.notify("initialized", Json::object());
    if (!sent) throw sent.error().context("initialized");
    co_return server_version_of(result);
}

asio::awaitable<void> handle_start_error(attach::StartError error, EventSender& events) {
    // The pointer refers into the by-value parameter, which lives in the coroutine frame and so
    // stays valid across the sends below.
    if (auto* unauthorized = std::get_if<attach::StartError::Unauthorized>(&error.kind)) {
        // Each field is replaced only by a string of the right name. Data of {"env_key": "K"}
        // therefore gives provider "unknown" with env_key "K", and absent data gives "unknown"
        // with no key.
        StartupEvent::MissingKey missing{"unknown", std::nullopt};
        const auto& data = unauthorized->error.data;
        if (data && data->is_object()) {
            if (const Json* provider = server::json::member(*data, "provider"); provider && provider->is_string())
                missing.provider = provider->get<std::string>();
            if (const Json* key = server::json::member(*data, "env_key"); key && key->is_string())
                missing.env_key = key->get<std::string>();
        }
        StartupEvent event{std::move(missing)};
        (void)co_await events.send(std::move(event));
        co_return;
    }
    if (auto* config = std::get_if<attach::StartError::Config>(&error.kind)) {
        StartupEvent event{StartupEvent::ConfigError{std::move(config->error.message)}};
        (void)co_await events.send(std::move(event));
        co_return;
    }
    // Thrown out through handshake_inner, so it ends up as a Failed event.
    throw std::get<attach::StartError::Other>(std::move(error.kind)).error;
}

asio::awaitable<void> handshake_inner(HandshakeParams params, std::shared_ptr<Client> client, EventSender& events,
                                      TrustGateReceiver gate) {
    // The shared pointer parameter keeps the client alive for the whole coroutine, which makes
    // this plain reference valid across every suspension.
    Client& conn = *client;
    std::string version;
    // A version from the caller means the connection is already initialised, so "initialize" is
    // not sent a second time.
    if (params.server_version)
        version = std::move(*params.server_version);
    else
        version = co_await initialize_connection(conn);

    // Trust is settled before any session is listed or started.
    if (!params.agent_config.trust_workspace && !params.skip_trust)
        co_await trust::resolve_workspace_trust(conn, events, params.cwd, gate);

    const bool in_worktree = params.agent_config.worktree.has_value();
    Listing listing;
    // In a worktree run, or for other resume choices, the listing stays empty, and the attach
    // calls below receive neither an id nor a note.
    if (!in_worktree && (is_picker(params.resume) || is_continue(params.resume))) {
        listing = co_await list_sessions(conn, params.cwd);
        // Only the picker needs the whole list, so continue sends no event. The move empties just
        // listed; continue_id and note remain for attach_session.
        if (is_picker(params.resume) && listing.listed) {
            StartupEvent listed{StartupEvent::SessionsListed{std::make_unique<Json>(std::move(*listing.listed))}};
            co_await send_event(events, std::move(listed));
        }
    }

    // Both branches leave a refusal here, so it is handled once, before anything reads attached.
    std::optional<attach::StartError> refused;
    attach::Attached attached;
    if (in_worktree) {
        auto state = co_await attach::start_session(conn, params.agent_config);
        // Fresh is provisional here, since the settling step below supplies the final attach for a
        // worktree run.
        if (state)
            attached = {std::move(*state), Attach{Attach::Fresh{}}};
        else
            refused = std::move(state.error());
    } else {
        auto got = co_await attach::attach_session(conn, params.resume, params.agent_config, listing.continue_id,
                                                   listing.note);
        if (got)
            attached = std::move(*got);
        else
            refused = std::move(got.error());
    }
    if (refused) {
        // Returns normally once MissingKey or ConfigError is sent, so no Failed event follows
        // those two; any other refusal is thrown from this call.
        co_await handle_start_error(std::move(*refused), events);
        co_return;
    }

    std::optional<std::string> settled_cwd;
    std::optional<worktree::WorktreeInfo> worktree;
    std::vector<Notification> backlog;
    if (in_worktree) {
        // The state is moved into the call and replaced from its result, so attached must not be
        // read in between.
        attach::WorktreeSession session = co_await attach::settle_worktree_session(
            conn, events, params.agent_config, params.resume, std::move(params.worktree_handoff),
            std::move(attached.state), listing.continue_id, listing.note);
        attached = {std::move(session.state), std::move(session.attach)};
        settled_cwd = std::move(session.cwd);
        worktree = std::move(session.worktree);
        backlog = std::move(session.backlog);
    }

    // Looked up after the settling, because that step may hand back a different state from the one
    // first attached.
    const Json* id = reads::value_at(attached.state, "/session/id");
    if (id == nullptr || !id->is_string()) throw Error("attached session state missing session id");
    // A copy is needed: id points into attached.state, which is moved into Ready further down.
    const std::string session_id = id->get<std::string>();
    StartupEvent attached_id{StartupEvent::SessionId{session_id}};
    co_await send_event(events, std::move(attached_id));

    Json runtime = co_await reads::read_runtime(conn, session_id);
    if (runtime_not_ready(runtime)) {
        if (params.cold_start) {
            // On a cold start the receiver gets a first config before the wait, which has no time
            // limit. A runtime that yields none is passed over here, whereas after the wait it is
            // an error.
            if (auto early = StartupConfig::from_runtime(version, runtime)) {
                StartupEvent config_event{StartupEvent::Config{std::make_unique<StartupConfig>(std::move(*early))}};
                co_await send_event(events, std::move(config_event));
            }
        }
        Json wait_params = session_params(session_id);
        (void)co_await request::call(conn, "session/ready/wait", std::move(wait_params));
        // The earlier result was read before the session became ready, so it is replaced. The new
        // one is not tested for readiness again.
        runtime = co_await reads::read_runtime(conn, session_id);
    }

    auto startup_config = StartupConfig::from_runtime(version, runtime);
    if (!startup_config) throw Error("runtime/read response missing startup config");
    reads::ConfigRead config = co_await reads::read_config(conn, params.cwd);

    // This Ready is the payload struct, and StartupEvent::Ready below is only the box around it.
    // The runtime can be moved in because startup_config has already been derived from it.
    auto ready = std::make_unique<Ready>(Ready{.startup_config = std::move(*startup_config),
                                               .state = std::move(attached.state),
                                               .attach = std::move(attached.attach),
                                               .runtime = std::move(runtime),
                                               .cold_start = params.cold_start,
                                               .cwd = std::move(settled_cwd),
                                               .worktree = std::move(worktree),
                                               .backlog = std::move(backlog),
                                               .config = std::move(config)});
    StartupEvent ready_event{StartupEvent::Ready{std::move(ready)}};
    co_await send_event(events, std::move(ready_event));
}

// The sender stays in this frame and is lent to handshake_inner by reference, so it can still
// report a failure after the inner coroutine has ended.
asio::awaitable<void> handshake(HandshakeParams params, std::shared_ptr<Client> client, EventSender events,
                                TrustGateReceiver gate) {
    // The text is kept until after the handlers because C++ does not allow co_await inside a catch
    // block.
    std::optional<std::string> failure;
    try {
        // The body's frame (client handle, trust gate, local state) is gone once this
        // returns or throws, before the failure is reported.
        co_await handshake_inner(std::move(params), std::move(client), events, std::move(gate));
    } catch (const Error& e) {
        failure = e.full();
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    if (failure) {
        // Sent directly rather than through send_event, whose exception on a closed receiver would
        // escape the task.
        StartupEvent failed{StartupEvent::Failed{std::move(*failure)}};
        (void)co_await events.send(std::move(failed));
    }
}

}  // namespace qarv::startup
