/*
 * Turns teleport actions into app-server requests that run as coroutines and come back as one
 * `Reply` each. The public functions read the running operation, build the parameters and pass a
 * task to spawn, which wraps it in deliver_task to post the reply as a command event. The tasks
 * own copies of the ids and parameters and do not touch `app`, so the operation may end while they
 * run. Standard exceptions from a request are turned into reply values, so the caller hears of a
 * failure in the same way as of a success.
 */
#include "teleport/request.hpp"

#include <utility>

#include "commands/event/event.hpp"
#include "common/error.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/record.hpp"
#include "server/screen_request.hpp"
#include "teleport/teleport.hpp"

namespace qarv::teleport::request {

namespace request_detail {

using server::json::Json;
using server::process::Client;

// The parameters are taken by value because the coroutine runs after the caller has returned, when
// references would dangle. The response body is discarded: what counts is whether the request
// threw.
asio::awaitable<Reply> answered_task(std::shared_ptr<Client> client, std::string method, Json params,
                                     std::string operation_id) {
    std::optional<Failure> failure;
    try {
        (void)co_await client->request(std::move(method), std::move(params));
    } catch (const std::exception& e) {
        failure = Failure::from(e);
    }
    Answered answered{std::move(operation_id), std::move(failure)};
    co_return Reply(std::move(answered));
}

asio::awaitable<Reply> cancel_task(std::shared_ptr<Client> client, Json params, std::string operation_id) {
    bool cancelled = false;
    try {
        // `client` lives in the coroutine frame, so the reference passed here stays valid across
        // the wait. A refusal and an error both end as `cancelled` false.
        cancelled = cancel_result(
            co_await server::screen_request::request(*client, "qarvCode/teleport/cancel", std::move(params)));
    } catch (const std::exception&) {
        // A cancel that did not go through (or got no answer in time) leaves
        // the operation running, to be cancelled again.
    }
    Cancelled outcome{std::move(operation_id), cancelled};
    co_return Reply(std::move(outcome));
}

// `recovery` returns with its message and prompt whatever happens. Its `view` stays null unless
// the response decodes and says that something was recovered.
asio::awaitable<Reply> recover_task(std::shared_ptr<Client> client, Json params, Recovery recovery) {
    try {
        Json result = co_await client->request("qarvCode/projects/recover", std::move(params));
        auto decoded = server::record::decode<server::proto_projects::RecoverResponse>(result);
        if (decoded && decoded->recovered)
            recovery.view = std::make_unique<server::proto_projects::PickerView>(std::move(decoded->view));
    } catch (const std::exception&) {
        // Nothing recovered: the caller shows the failure that led here.
    }
    co_return Reply(std::move(recovery));
}

asio::awaitable<void> deliver_task(asio::awaitable<Reply> future, rt::Sender<commands::event::CommandEvent> sender,
                                   rt::InFlight::Guard guard) {
    // The guard waits in this frame during the request and then moves into the event, so the task
    // stays counted until the event is handed on.
    auto reply = std::make_unique<Reply>(co_await std::move(future));
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    commands::event::CommandEvent ev{std::move(guard), commands::event::Teleport{std::move(reply)}};
    co_await commands::event::deliver(std::move(sender), std::move(ev));
}

}  // namespace request_detail

Failure Failure::from(const std::exception& error) {
    // The most specific error type is tried first, since the later branches would lose the error
    // object's code.
    if (const auto* failed = dynamic_cast<const server::process::RequestError*>(&error)) {
        if (const auto* rpc = failed->failure().rpc_error()) {
            Failure out;
            // A code that is not a string, such as a number, is left out and only the message is
            // kept. teleport::fail compares this code to choose recovery.
            if (rpc->code.is_string()) out.code = rpc->code.get<std::string>();
            out.message = rpc->message;
            return out;
        }
        return Failure{std::nullopt, failed->message()};
    }
    if (const auto* general = dynamic_cast<const Error*>(&error)) return Failure{std::nullopt, general->message()};
    return Failure{std::nullopt, error.what()};
}

server::json::Json operation_params(const Operation& operation, const server::json::Json& extra) {
    server::json::Json out = server::json::Json::object();
    out["sessionId"] = operation.session_id;
    out["operationId"] = operation.operation_id;
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) out[key] = value;
    return out;
}

// Strict about the type: {"cancelled": "true"} gives false, as does a missing member.
bool cancel_result(const server::json::Json& result) {
    const server::json::Json* cancelled = server::json::member(result, "cancelled");
    return cancelled != nullptr && cancelled->is_boolean() && cancelled->get<bool>();
}

void start(app::App& app, server::process::Client& client, const std::string& project_id) {
    if (!app.teleport_operation) return;
    const Operation& op = *app.teleport_operation;
    server::json::Json extra = server::json::Json::object();
    extra["pickerId"] = op.picker_id;
    // A missing prompt is sent as an explicit null, so the key is present either way.
    extra["prompt"] = op.prompt ? server::json::Json(*op.prompt) : server::json::Json(nullptr);
    extra["projectId"] = project_id;
    answered(app, client, "qarvCode/teleport/start", operation_params(op, extra));
}

// A refusal is sent as well, as "approved" false, and the operation stays in `app` after either
// answer.
void respond_to_push(app::App& app, server::process::Client& client, bool approved) {
    if (!app.teleport_operation) return;
    server::json::Json extra = server::json::Json::object();
    extra["approved"] = approved;
    answered(app, client, "qarvCode/teleport/push/respond", operation_params(*app.teleport_operation, extra));
}

// Only asks: the operation stays in place until the `Cancelled` reply is applied.
// `cancel_requested` is not touched here; teleport::interrupt manages it.
void cancel(app::App& app, server::process::Client& client) {
    if (!app.teleport_operation) return;
    const Operation& op = *app.teleport_operation;
    spawn(app, request_detail::cancel_task(client.shared_from_this(), operation_params(op, server::json::Json::object()),
                                           op.operation_id));
}

void recover(app::App& app, server::process::Client& client, Operation operation, std::string message) {
    server::json::Json params = server::json::Json::object();
    // These copies have to be made before the next statement moves the strings out of `operation`.
    params["sessionId"] = operation.session_id;
    params["pickerId"] = operation.picker_id;
    Recovery recovery{std::move(operation.session_id), std::move(operation.picker_id), std::move(message),
                      std::move(operation.prompt), nullptr};
    spawn(app, request_detail::recover_task(client.shared_from_this(), std::move(params), std::move(recovery)));
}

void answered(app::App& app, server::process::Client& client, std::string method, server::json::Json params) {
    if (!app.teleport_operation) return;
    // The id is captured now, so the reply still names this operation if another one has replaced
    // it by the time it arrives.
    spawn(app, request_detail::answered_task(client.shared_from_this(), std::move(method), std::move(params),
                                             app.teleport_operation->operation_id));
}

void spawn(app::App& app, asio::awaitable<Reply> future) {
    auto d = commands::event::dispatch(app.session.id, *app.commands, app.in_flight);
    // Nothing has been sent at this point, because an awaitable does not start until it is spawned
    // or awaited. The caller gets no reply in this case.
    if (!d || !app.executor) return;
    rt::spawn(app.executor, request_detail::deliver_task(std::move(future), std::move(d->sender), std::move(d->guard)));
}

}  // namespace qarv::teleport::request
