// The answer of an approval: "callback/result" sent by a background task, whose
// outcome comes back to the loop as an approval::Event.
//
//   bool started = approval::request::send(app, client, callback, decision);
//
// The task carries copies of the session, the callback id and the decision taken
// when the user chose, so each answer goes to the request it was chosen for.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "approval/approval.hpp"

namespace qarv::approval::request {

// The session the answer goes to: the callback's own, else the attached one.
// Starts the task and returns true; false (with an ERROR log) without a session or
// without the approval channel.
bool send(app::App& app, server::process::Client& client, const ApprovalCallback& callback,
          ApprovalDecisionType decision);

// The answer task's body: sends the answer and delivers Answered or AnswerFailed.
asio::awaitable<void> answer_task(std::shared_ptr<server::process::Client> client, std::string session_id,
                                  std::string callback_id, ApprovalDecisionType decision, rt::Sender<Event> tx,
                                  rt::InFlight::Guard guard);

}  // namespace qarv::approval::request
