/*
 * Turns one picker operation into a request, and its reply or failure into one event. start checks
 * the session and the busy flag, builds the body from the picker's state and spawns run, which
 * works on its own copies and does not touch the app. run awaits the answer, lets response decode
 * it by operation, folds errors into a failure event and delivers it with the ids it was sent for.
 * The order of Operation matters throughout: kMethods and the switch in response both rely on its
 * indices.
 */
#include "qarv_code_project/request.hpp"

#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "common/error.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "event_loop/view.hpp"

namespace qarv::qarv_code_project::request {

namespace request_detail {

using server::json::Json;
namespace pp = server::proto_projects;

// The outcome of a failed request: the app-server's own message, or the
// client's text for a closed connection, a lost reply or a dead writer.
std::string failure_text(const std::exception& e) {
    // Tried from the most specific kind down; what() is left for exceptions that are neither, such
    // as std::bad_alloc.
    if (const auto* failed = dynamic_cast<const server::process::RequestError*>(&e)) {
        if (const auto* rpc = failed->failure().rpc_error()) return rpc->message;
        return failed->message();
    }
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

template <typename R>
tl::expected<R, std::string> decode_reply(const Json& result) {
    auto decoded = server::record::decode<R>(result);
    if (!decoded) return tl::unexpected("Invalid project response: " + decoded.error().message);
    // Exactly 10000 projects still pass; 10001 turn the whole reply into a failure, so no
    // shortened list gets through.
    if (decoded->view.state.projects.size() > kProjectLimit)
        return tl::unexpected(fmt::format("Project list exceeds the {} project limit.", kProjectLimit));
    return std::move(*decoded);
}

// Parameters come in by value because the coroutine outlives the start call; the shared pointer
// keeps the client alive while the request runs.
asio::awaitable<void> run(std::shared_ptr<server::process::Client> client, Operation op, Json params,
                          std::string session_id, std::string picker_id,
                          rt::Sender<commands::event::CommandEvent> sender, rt::InFlight::Guard guard) {
    // Noted before op is moved into response, so the failure path need not look at a moved-from
    // variant.
    const bool is_cancel = std::holds_alternative<Cancel>(op);
    std::string failure;
    std::optional<Event> outcome;
    try {
        Json result = co_await server::screen_request::request(*client, std::string(method(op)), std::move(params));
        auto event = response(std::move(op), std::move(result));
        if (event) {
            outcome = std::move(*event);
        } else {
            failure = std::move(event.error());
        }
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    // A thrown error and a rejected reply both arrive here as text with outcome empty. A cancel
    // gets its own event so the receiver can tell it from a failed open or select.
    if (!outcome) {
        outcome = is_cancel ? Event(event::CancelFailed{std::move(failure)}) : Event(event::Failed{std::move(failure)});
    }
    auto reply = std::make_unique<Reply>(Reply{std::move(*outcome), std::move(session_id), std::move(picker_id)});
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    commands::event::CommandEvent ev{std::move(guard), commands::event::Project{std::move(reply)}};
    co_await commands::event::deliver(std::move(sender), std::move(ev));
}

}  // namespace request_detail

// Create is alternative 3 and so takes kMethods[3], "qarvCode/projects/create"; a new operation
// has to go in at the same place in both.
std::string_view method(const Operation& op) { return kMethods[op.index()]; }

// Select, Unlink and Cancel give nullopt, and start then leaves the loading row as it is.
std::optional<std::string_view> loading_label(const Operation& op) {
    if (std::holds_alternative<Open>(op)) return "Loading Qarv Code projects";
    if (std::holds_alternative<LoadMore>(op)) return "Loading more projects";
    if (std::holds_alternative<Create>(op)) return "Creating project";
    return std::nullopt;
}

server::json::Json params(const Operation& op, const std::string& session_id, const std::string& picker_id,
                          bool for_teleport, const std::optional<std::string>& prompt) {
    server::json::Json out = server::json::Json::object();
    out["sessionId"] = session_id;
    if (std::holds_alternative<Open>(op)) {
        out["purpose"] = for_teleport ? "teleport" : "configure";
        out["prompt"] = prompt ? server::json::Json(*prompt) : server::json::Json(nullptr);
        return out;
    }
    out["pickerId"] = picker_id;
    if (const auto* s = std::get_if<Select>(&op)) out["projectId"] = s->project_id;
    if (const auto* c = std::get_if<Create>(&op)) {
        out["name"] = c->name;
        out["defaultBranch"] = c->default_branch;
    }
    return out;
}

void start(app::App& app, server::process::Client& client, Operation op) {
    auto d = commands::event::dispatch(app.session.id, *app.commands, app.in_flight);
    // Without a runtime nothing can be sent, and nothing may wait for a reply.
    if (!d || !app.executor) return;
    auto& s = *app.project_picker;
    if (s.busy) return;
    const bool open = std::holds_alternative<Open>(op);
    // A picker left over from another session holds ids that mean nothing in this one, so it is
    // cleared instead of used. An open is exempt because it sets the session itself.
    if (!open && s.session_id != d->session_id) {
        *app.project_picker = State{};
        return;
    }
    // Built before op and the session id are moved into the task below.
    server::json::Json body = params(op, d->session_id, s.picker_id, s.for_teleport, s.prompt);
    if (auto label = loading_label(op)) {
        app.begin_command_loading();
        app.view->loading.set_label(std::string(*label));
    }
    // Adopted here so that later operations pass the session check above.
    if (open) s.session_id = d->session_id;
    s.busy = true;
    rt::spawn(app.executor, request_detail::run(client.shared_from_this(), std::move(op), std::move(body),
                                                std::move(d->session_id), s.picker_id, std::move(d->sender),
                                                std::move(d->guard)));
}

tl::expected<Event, std::string> response(Operation op, server::json::Json result) {
    using namespace request_detail;
    // The case numbers are the indices of Operation. Unlink and Cancel carry no data back, so
    // their result is not decoded and cannot fail here.
    switch (op.index()) {
        case 0:
            return decode_reply<pp::OpenResponse>(result).map([](auto r) { return Event(event::Opened{std::move(r)}); });
        case 1:
            return decode_reply<pp::LoadMoreResponse>(result).map(
                [](auto r) { return Event(event::LoadedMore{std::move(r)}); });
        case 2:
            return decode_reply<pp::ProjectResponse>(result).map(
                [](auto r) { return Event(event::Selected{std::move(r)}); });
        case 3:
            return decode_reply<pp::ProjectResponse>(result).map(
                [](auto r) { return Event(event::Created{std::move(r)}); });
        case 4:
            return Event(event::Unlinked{});
        default:
            return Event(event::Cancelled{});
    }
}

}  // namespace qarv::qarv_code_project::request
