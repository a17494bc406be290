/*
 * Sends one approval decision to the server and reports how that went. send settles the session
 * and checks that an outcome can be delivered before it starts anything, so false means that no
 * event will follow. answer_task then makes the request and turns a reply or an exception into one
 * Event.
 */
#include "approval/request.hpp"

#include <exception>
#include <utility>

#include "common/error.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "approval/approval.hpp"

namespace qarv::approval::request {

using observability::Level;

bool send(app::App& app, server::process::Client& client, const ApprovalCallback& callback,
          ApprovalDecisionType decision) {
    std::string session = callback.session_id;
    if (session.empty()) session = app.session.id.value_or("");
    if (session.empty()) {
        observability::log(Level::Error, kTarget, "approval has no session", {{"callback_id", callback.callback_id}});
        return false;
    }
    if (!app.approval->tx || !app.executor) {
        observability::log(Level::Error, kTarget, "approval response channel is unavailable",
                           {{"callback_id", callback.callback_id}});
        return false;
    }
    // The shared pointer keeps the client alive during the request, which requires a client owned
    // by one. The in-flight count is taken before the task starts, leaving no gap in which it goes
    // uncounted.
    rt::spawn(app.executor, answer_task(client.shared_from_this(), std::move(session), callback.callback_id,
                                        decision, *app.approval->tx, app.in_flight.enter()));
    return true;
}

asio::awaitable<void> answer_task(std::shared_ptr<server::process::Client> client, std::string session_id,
                                  std::string callback_id, ApprovalDecisionType decision, rt::Sender<Event> tx,
                                  rt::InFlight::Guard guard) {
    Event event;
    event.callback_id = callback_id;
    // Optional rather than a plain string, so an error with an empty text still counts as a
    // failure.
    std::optional<std::string> failure;
    std::string failure_chain;
    try {
        (void)co_await client->request(
            "callback/result", server::proto_approval::answer_params(session_id, callback_id, decision));
        event.kind = Event::Kind::Answered;
    } catch (const Error& e) {
        // The event carries the short message, the log the full chain.
        failure = e.message();
        failure_chain = e.full();
    } catch (const std::exception& e) {
        failure = e.what();
        failure_chain = e.what();
    }
    if (failure) {
        observability::log(Level::Warn, kTarget, "failed to answer approval callback", {{"error", failure_chain}});
        event.kind = Event::Kind::AnswerFailed;
        event.message = std::move(*failure);
    }
    event.guard = std::move(guard);
    // A loop that is gone drops the event, and with it the in-flight count.
    co_await ::qarv::rt::deliver(std::move(event), std::move(tx));
}

}  // namespace qarv::approval::request
