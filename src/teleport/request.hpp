// The teleport's requests to the app-server. Each runs once as a counted task
// and comes back to the event loop as a boxed `Reply` in
// `CommandEvent::Teleport`, for teleport::apply_reply.
//
//   request::start(app, client, "p1");            // "qarvCode/teleport/start" -> Answered
//   request::respond_to_push(app, client, true);  // "qarvCode/teleport/push/respond" -> Answered
//   request::cancel(app, client);                 // "qarvCode/teleport/cancel" -> Cancelled
//   request::recover(app, client, std::move(op), message);  // "qarvCode/projects/recover" -> Recovery
//
// The first three act on the running operation and send nothing without one.
// Nothing is sent before the command-event channel is connected. Replies name
// the operation (or the session and picker) they were made for; matching them is
// the caller's job. No request has a time limit of its own.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "server/json.hpp"
#include "server/proto_projects.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::teleport {
struct Operation;
}

namespace qarv::teleport::request {

// Why a start or a push answer failed.
struct Failure {
    std::optional<std::string> code;  // the error object's code when it is a string
    std::string message;

    // The app-server's error object when the error carries one; otherwise the
    // error's own text ("qarvCode/teleport/start failed" for a closed connection).
    static Failure from(const std::exception& error);
    bool operator==(const Failure&) const = default;
};

// A start's or a push answer's outcome.
struct Answered {
    std::string operation_id;
    std::optional<Failure> failure;  // none: it succeeded
};
// A cancel's outcome: whether the app-server stopped the operation.
struct Cancelled {
    std::string operation_id;
    bool cancelled = false;
};
// A recovery's outcome, for the operation that failed with a stale project.
struct Recovery {
    std::string session_id;
    std::string picker_id;
    std::string message;  // the failure that led to it
    std::optional<std::string> prompt;
    std::unique_ptr<server::proto_projects::PickerView> view;  // none: nothing recovered
};

using Reply = std::variant<Answered, Cancelled, Recovery>;

// {"sessionId", "operationId"} of the operation, then the members of `extra`.
server::json::Json operation_params(const Operation& operation, const server::json::Json& extra);
// The "cancelled" boolean of a cancel's result; false for anything else.
bool cancel_result(const server::json::Json& result);

void start(app::App& app, server::process::Client& client, const std::string& project_id);
void respond_to_push(app::App& app, server::process::Client& client, bool approved);
void cancel(app::App& app, server::process::Client& client);
// Takes the operation, already out of `app`.
void recover(app::App& app, server::process::Client& client, Operation operation, std::string message);

// Sends `method` for the running operation; its reply is `Answered`.
void answered(app::App& app, server::process::Client& client, std::string method, server::json::Json params);
// Runs `future` as a task counted in flight and delivers its reply; without a
// command-event sender the future is dropped unstarted.
void spawn(app::App& app, asio::awaitable<Reply> future);

}  // namespace qarv::teleport::request
