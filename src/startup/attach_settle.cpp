// The worktree run's settling step of the session attach.
#include <asio/this_coro.hpp>

#include "rt/spawn.hpp"
#include "startup/attach.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::startup::attach {

namespace {

// Owns both ends of the hand-off: every later notification reaches the event loop's
// queue in order, until the app-server's stream ends or that queue is closed.
asio::awaitable<void> forward_notifications(rt::Receiver<Notification> from, rt::Sender<Notification> to) {
    for (;;) {
        std::optional<Notification> next = co_await from.recv();
        if (!next) break;
        // The next notification is read only after the queue has taken this one, which keeps the
        // order and lets a full queue slow the reading.
        auto sent = co_await to.send(std::move(*next));
        if (!sent) break;
    }
}

Json list_params(const std::optional<std::string>& cwd) {
    Json params = Json::object();
    // The key is sent in either case, as null when there is no directory, rather than left out.
    params["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
    return params;
}

}  // namespace

// The order is fixed: wait for the worktree, pass the notification stream on, and only then list
// and resume, because both of those use the settled directory.
asio::awaitable<WorktreeSession> settle_worktree_session(Client& client, EventSender& events,
                                                         const AgentConfig& config,
                                                         const startup::StartupResume& resume,
                                                         std::optional<WorktreeHandoff> handoff, Json state,
                                                         std::optional<std::string> continue_id,
                                                         std::optional<std::string> resume_note) {
    if (!handoff) throw Error("a worktree run hands its notification stream to the handshake");
    auto [notifications, event_loop_queue] = std::move(*handoff);
    // A point in time rather than a duration, so notifications arriving meanwhile don't extend the
    // wait.
    auto deadline = rt::Clock::now() + worktree_gate::settle_timeout();
    auto result = co_await worktree_gate::absorb_until_settled(notifications, deadline);
    if (!result) throw Error(std::move(result.error()));
    // Both names refer into result, which must therefore live until the return moves their parts
    // out.
    auto& [settled, waited] = *result;

    // Forwarding starts once the wait has finished with the receiver and before the next request,
    // so notifications keep flowing during the listing and the resume. The backlog of the wait
    // doesn't pass through this task; it is returned to the caller.
    auto ex = co_await asio::this_coro::executor;
    (void)rt::spawn(ex, forward_notifications(std::move(notifications), std::move(event_loop_queue)));

    bool picker = std::holds_alternative<startup::StartupResume::Picker>(resume.choice);
    bool listing = picker || std::holds_alternative<startup::StartupResume::Continue>(resume.choice);
    if (listing) {
        std::optional<Json> listed;
        try {
            listed = co_await client.request("session/list", list_params(settled.cwd));
        } catch (const Error& e) {
            // A failed listing doesn't end the start-up. It replaces the note passed in and leaves
            // continue_id alone; if no target results, rebind reports the note as Attach::Failed.
            resume_note = "Failed to list sessions: " + e.message();
        }
        if (listed) {
            // A successful listing overrides the id passed in, even by clearing it when the member
            // is missing or not a string.
            const Json* id = server::json::member(*listed, "continueSessionId");
            continue_id = id != nullptr && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
            if (picker) {
                // The list is moved away only now, after the id was copied out of it.
                StartupEvent event{StartupEvent::SessionsListed{std::make_unique<Json>(std::move(*listed))}};
                co_await send_event(events, std::move(event));
            }
        }
    }

    std::optional<std::string> target = resume.target(continue_id);
    // The directory is changed in a copy, and only when the worktree has one.
    AgentConfig settled_config = config;
    if (settled.cwd) settled_config.cwd = settled.cwd;
    Attached attached = co_await rebind(std::move(target), std::move(resume_note), resume, std::move(state), client,
                                        settled_config);
    co_return WorktreeSession{std::move(attached.state), std::move(attached.attach), std::move(settled.cwd),
                              std::move(settled.worktree), std::move(waited.backlog)};
}

}  // namespace qarv::startup::attach
