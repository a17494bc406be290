/*
 * Opens a session on the app-server and, when there is an earlier one to go back to, puts that
 * session's state in its place. A failed start comes back as a typed error and ends the attempt,
 * while a failed resume falls back to the state just started. The parameter and lookup helpers
 * below serve the resume; what they throw as Error is turned into a result by rebind, so it
 * doesn't reach the caller.
 */
#include "startup/attach.hpp"

#include "server/json.hpp"
#include "startup/request.hpp"

namespace qarv::startup::attach {

namespace {

// The code text is tested first, so an error that would satisfy both checks counts as
// unauthorized.
StartError classify(RpcError error) {
    if (error.code_text() == "unauthorized") return {StartError::Unauthorized{std::move(error)}};
    if (error.is_config_error()) return {StartError::Config{std::move(error)}};
    return {StartError::Other{Error("session/start failed: [" + error.code_text() + "] " + error.message)}};
}

}  // namespace

asio::awaitable<tl::expected<Json, StartError>> start_session(Client& client, AgentConfig config) {
    server::types::SessionStartParams params;
    params.agent_config = std::move(config);
    params.history_limit = kHistoryLimit;
    Json encoded = server::types::encode(params);
    auto reply = co_await client.request_err("session/start", std::move(encoded));
    if (!reply) {
        const RpcError* error = reply.error().rpc_error();
        // request_err reports the end of the connection as an RpcError too; keep a
        // fallback so that a future change there cannot slip through as success.
        if (error == nullptr)
            co_return tl::unexpected(classify(RpcError::synthetic("transport", "app-server closed")));
        co_return tl::unexpected(classify(*error));
    }
    // A result that isn't an object takes the same path as an object without the member: both
    // yield end() and are reported as a missing state.
    auto state = reply->is_object() ? reply->find("state") : reply->end();
    if (state == reply->end())
        co_return tl::unexpected(StartError{StartError::Other{Error("session/start response missing state")}});
    co_return std::move(*state);
}

asio::awaitable<tl::expected<Attached, StartError>> attach_session(Client& client, startup::StartupResume resume,
                                                                   AgentConfig config,
                                                                   std::optional<std::string> continue_id,
                                                                   std::optional<std::string> resume_note) {
    // The config is copied into the start because rebind needs it again.
    auto state = co_await start_session(client, config);
    if (!state) co_return tl::unexpected(std::move(state.error()));
    // Worked out before resume is moved into rebind.
    std::optional<std::string> target = resume.target(std::move(continue_id));
    co_return co_await rebind(std::move(target), std::move(resume_note), std::move(resume), std::move(*state), client,
                              config);
}

asio::awaitable<Attached> rebind(std::optional<std::string> target, std::optional<std::string> resume_note,
                                 startup::StartupResume resume, Json state, Client& client, const AgentConfig& config) {
    if (!target) {
        // The note outranks the kind of choice, so a continue whose listing failed is reported as
        // Failed, not as having no previous session.
        if (resume_note) co_return Attached{std::move(state), Attach{Attach::Failed{std::move(*resume_note)}}};
        if (std::holds_alternative<startup::StartupResume::Continue>(resume.choice))
            co_return Attached{std::move(state), Attach{Attach::NoPrevious{}}};
        co_return Attached{std::move(state), Attach{Attach::Fresh{}}};
    }
    std::optional<std::string> failure;
    Json resumed;
    try {
        Json params = resume_params(*target, config);
        resumed = co_await state_of(client, "session/resume", std::move(params));
    } catch (const Error& e) {
        // Only the text leaves the handler. The started state was not touched by the attempt and
        // can still be handed out.
        failure = e.full();
    }
    if (failure) co_return Attached{std::move(state), Attach{Attach::Failed{"Failed to resume session: " + *failure}}};
    co_return Attached{std::move(resumed), Attach{Attach::Resumed{std::move(*target)}}};
}

Json resume_params(const std::string& session_id, const AgentConfig& config) {
    Json agent = server::types::encode(config);
    // The rest of the config is sent as encoded; erasing a key that isn't there does nothing.
    if (agent.is_object()) agent.erase("worktree");
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["agentConfig"] = std::move(agent);
    // The same bound as on start, so either state is requested with one history limit.
    params["historyLimit"] = kHistoryLimit;
    return params;
}

asio::awaitable<Json> state_of(Client& client, std::string method, Json params) {
    // The method is not moved into the call, since the message below still needs it.
    Json result = co_await request::call(client, method, std::move(params));
    auto state = result.is_object() ? result.find("state") : result.end();
    if (state == result.end()) throw Error(method + " response missing state");
    // Moved, not copied: the state of a long session is large.
    co_return std::move(*state);
}

}  // namespace qarv::startup::attach
