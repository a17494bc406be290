/*
 * Drives a teleport from the user's command to its final transcript entry, with the single running
 * operation held in `app.teleport_operation`. submit and command open the project step with
 * `begin` as its callback, and begin stores the operation and sends the start request. From then
 * on server events and request replies move it along; those tied to an operation are matched by
 * id, so late ones change nothing. fail, settle and reset finish it, each through end, which
 * empties the slot and dismisses the push question.
 */
#include "teleport/teleport.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "qarv_code_project/teleport.hpp"
#include "question_app/answers.hpp"
#include "question_app/question_app.hpp"
#include "server/proto_teleport.hpp"
#include "transcript/local.hpp"
#include "transcript/local/teleport.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"

namespace qarv::teleport {

namespace {

namespace pt = server::proto_teleport;
namespace status = transcript::local::teleport;
using server::proto_questions::QuestionChoice;
using server::proto_questions::UserQuestion;
using server::proto_questions::UserQuestionRequest;
using server::proto_questions::UserQuestionResult;

constexpr std::uint64_t kTeleportToastSeconds = 5;
constexpr const char* kTeleporting = "Teleporting...";
// Serves both as the option's label and as the text answer_push compares with, so the two must
// stay the same constant.
constexpr const char* kApprove = "Push and continue";

// The running operation when `operation_id` is its id, byte for byte.
Operation* running(app::App& app, const std::string& operation_id) {
    auto& op = app.teleport_operation;
    return op && op->operation_id == operation_id ? &*op : nullptr;
}

void set_status(app::App& app, const Operation& op, const char* text) {
    status::set_teleport_status(app.view->transcript, op.status_entry_id, text);
}

// `op` refers to the operation stored in `app`. The completion and error branches empty that slot,
// so nothing may read `op` after them.
void apply_event(app::App& app, server::process::Client& client, Operation& op, pt::TeleportEvent event) {
    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, pt::event::SummarizingContext>) {
                set_status(app, op, "Summarizing context...");
            } else if constexpr (std::is_same_v<E, pt::event::CheckingGit>) {
                set_status(app, op, "Preparing workspace...");
            } else if constexpr (std::is_same_v<E, pt::event::Pushing>) {
                set_status(app, op, "Syncing with remote...");
            } else if constexpr (std::is_same_v<E, pt::event::StartingWorkflow>) {
                set_status(app, op, kTeleporting);
            } else if constexpr (std::is_same_v<E, pt::event::PushRequired>) {
                // Must be set before asking: if another question is active, ask_push_approval
                // declines at once through answer_push, which does nothing while this flag is
                // false.
                op.push_question_open = true;
                ask_push_approval(app, client, e.unpushed_count, e.branch_not_pushed);
            } else if constexpr (std::is_same_v<E, pt::event::Complete>) {
                settle(app, std::move(e.url));
            } else {
                // The remaining alternative is the one that carries `error`; an added event type
                // without that member would fail to compile here.
                fail(app, client, request::Failure{std::move(e.error.code), std::move(e.error.message)});
            }
        },
        std::move(event));
}

}  // namespace

// --- Entry points -----------------------------------------------------------------

void submit(app::App& app, server::process::Client& client, std::string prompt) {
    // Checked before the transcript is touched, so a refused command leaves no entry behind.
    if (app.project_picker->busy) {
        app.show_toast("Wait for the project request to finish.", app::ToastLevel::Warning, kTeleportToastSeconds);
        return;
    }
    const std::string id = message_id::make();
    std::optional<std::string> pending;
    // Without a prompt the transcript shows the bare command and none is passed on. With one, the
    // entry is added first, because the text is then moved into `pending`.
    if (prompt.empty()) {
        transcript::local::add_message(app.view->transcript, id, "command", "/teleport");
    } else {
        status::add_teleport_prompt(app.view->transcript, id, prompt);
        pending = std::move(prompt);
    }
    qarv_code_project::teleport::open(app, client, std::move(pending), &begin);
}

// Adds nothing to the transcript itself and starts without a prompt, unlike submit.
void command(app::App& app, server::process::Client& client) {
    qarv_code_project::teleport::open(app, client, std::nullopt, &begin);
}

void begin(app::App& app, server::process::Client& client, std::string picker_id, std::string project_id,
           std::optional<std::string> prompt) {
    if (!app.session.id) return;
    // Input is refused while an operation exists, so none should be here; one
    // that is gets stopped rather than left running unseen.
    if (app.teleport_operation) {
        // The cancel comes first because it reads the running operation; after settle the slot is
        // empty and no request would go out.
        request::cancel(app, client);
        settle(app, std::nullopt);
    }
    Operation op;
    op.operation_id = message_id::make();
    // An id of "rs-1a" gives the entry id "rs-1a-status", which later status changes use to find
    // this line.
    op.status_entry_id = op.operation_id + "-status";
    op.session_id = *app.session.id;
    op.picker_id = std::move(picker_id);
    op.prompt = std::move(prompt);
    status::add_teleport_status(app.view->transcript, op.status_entry_id);
    app.restart_loading();
    op.started_at = std::chrono::steady_clock::now();
    // Stored before the request is made, since request::start returns without sending when the
    // slot is empty.
    app.teleport_operation = std::move(op);
    request::start(app, client, project_id);
}

void on_event(app::App& app, server::process::Client& client, const server::json::Json& params) {
    // Parameters that do not parse and events for another operation are ignored, so an event
    // arriving after the end has no effect.
    auto parsed = pt::parse_event(params);
    if (!parsed) return;
    Operation* op = running(app, parsed->first);
    if (op == nullptr) return;
    apply_event(app, client, *op, std::move(parsed->second));
}

void apply_reply(app::App& app, server::process::Client& client, request::Reply reply) {
    std::visit(
        [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Answered>) {
                // A successful answer needs no action here, as progress comes through on_event. A
                // failure counts only while its operation is still the running one.
                if (!r.failure || running(app, r.operation_id) == nullptr) return;
                // This has to precede fail, which empties the slot that request::cancel reads. The
                // later `Cancelled` reply then matches no operation and is ignored.
                request::cancel(app, client);  // so that the app-server stops it too
                fail(app, client, std::move(*r.failure));
            } else if constexpr (std::is_same_v<R, request::Cancelled>) {
                Operation* op = running(app, r.operation_id);
                if (op == nullptr) return;
                if (r.cancelled) {
                    settle(app, std::nullopt);
                } else {
                    // The operation goes on, and clearing the flag lets interrupt send another
                    // cancel.
                    op->cancel_requested = false;
                }
            } else {
                // The failed operation has already left the slot, so a recovery is matched by
                // session instead of operation id. Passing `begin` again means that a new choice
                // starts a fresh operation with the same prompt.
                if (r.view && can_reopen_picker(app, r.session_id)) {
                    transcript::local::add_command_result(
                        app.view->transcript, message_id::make(),
                        "Saved Qarv Code project is no longer available. Pick the project to use for this repository.");
                    qarv_code_project::teleport::show(app, std::move(r.session_id), std::move(r.picker_id),
                                                      std::move(*r.view), std::move(r.prompt), &begin);
                } else if (app.session.id == r.session_id) {
                    add_error(app, r.message);
                }
            }
        },
        std::move(reply));
}

void answer_push(app::App& app, server::process::Client& client, UserQuestionResult result) {
    // A cancelled dialog, an empty answer list and a label other than kApprove all count as a
    // refusal.
    const bool approved = !result.cancelled && !result.answers.empty() && result.answers.front().answer == kApprove;
    auto& op = app.teleport_operation;
    // The flag lets each push question be answered once; a second answer, or one after the
    // operation ended, sends nothing.
    if (!op || !op->push_question_open) return;
    op->push_question_open = false;
    set_status(app, *op, kTeleporting);
    request::respond_to_push(app, client, approved);
}

void interrupt(app::App& app, server::process::Client& client) {
    auto& op = app.teleport_operation;
    // While a cancel awaits its reply, further interrupts do nothing. The flag falls back to false
    // only when the reply says the operation was not stopped.
    if (!op || op->cancel_requested) return;
    op->cancel_requested = true;
    request::cancel(app, client);
}

// An open push question does not count as busy, because the operation is then waiting for the
// user.
bool busy(const app::App& app) { return app.teleport_operation && !app.teleport_operation->push_question_open; }

std::optional<std::chrono::steady_clock::time_point> loading_since(const app::App& app) {
    if (!app.teleport_operation) return std::nullopt;
    // Counted from begin, so time spent choosing a project is not included.
    return app.teleport_operation->started_at;
}

void reset(app::App& app) {
    // end hands the operation over by value, so its status entry can still be found after the slot
    // is empty.
    auto op = end(app);
    if (!op) return;
    app.view->transcript.remove(op->status_entry_id);
    add_error(app, "Teleport was cancelled because the session changed");
}

// --- Steps ------------------------------------------------------------------------

UserQuestionRequest push_question(std::uint64_t unpushed_count, bool branch_not_pushed) {
    UserQuestion q;
    // A branch missing on the remote takes precedence and the count is not shown. Otherwise 1
    // gives "1 unpushed commit" and 0 or 3 gives "commits".
    q.question = branch_not_pushed ? std::string("Your branch doesn't exist on remote. Push to continue?")
                                   : fmt::format("You have {} unpushed commit{}. Push to continue?", unpushed_count,
                                                 unpushed_count == 1 ? "" : "s");
    q.header = "Push";
    q.options = {QuestionChoice{kApprove, ""}, QuestionChoice{"Cancel", ""}};
    q.multi_select = false;
    q.hide_other = true;
    UserQuestionRequest request;
    request.questions.push_back(std::move(q));
    return request;
}

void ask_push_approval(app::App& app, server::process::Client& client, std::uint64_t unpushed_count,
                       bool branch_not_pushed) {
    // Only one question can hold the callback, so this one is declined instead of replacing it.
    // Going through answer_push clears the flag and tells the app-server, which would otherwise
    // keep waiting for an answer.
    if (question_app::callback_active(app)) {
        UserQuestionResult declined;
        declined.cancelled = true;
        answer_push(app, client, std::move(declined));
        return;
    }
    question_app::set_pending(app, client, question_app::QuestionSource::local(&answer_push),
                              push_question(unpushed_count, branch_not_pushed));
    question_app::show_pending(app, client);
}

void fail(app::App& app, server::process::Client& client, request::Failure failure) {
    // Ending first makes a repeated failure harmless: the second call finds no operation and adds
    // no second error.
    auto op = end(app);
    if (!op) return;
    app.view->transcript.remove(op->status_entry_id);
    // No error is shown yet for this code. The message travels with the recovery, and apply_reply
    // shows it if the picker cannot be reopened in the same session.
    if (failure.code == "saved_project_stale") {
        request::recover(app, client, std::move(*op), std::move(failure.message));
    } else {
        add_error(app, failure.message);
    }
}

// Without a url this closes the status entry of a stopped teleport. The view passed on refers to
// the local `url`, which outlives the call.
void settle(app::App& app, std::optional<std::string> url) {
    auto op = end(app);
    if (!op) return;
    status::settle_teleport(app.view->transcript, op->status_entry_id,
                            url ? std::optional<std::string_view>(*url) : std::nullopt);
}

std::optional<Operation> end(app::App& app) {
    // The slot is emptied before the question is dismissed, so an answer_push call made from there
    // would find no operation and send nothing.
    auto op = std::exchange(app.teleport_operation, std::nullopt);
    if (op) question_app::answers::dismiss(app, question_app::QuestionSource::local());
    return op;
}

void add_error(app::App& app, const std::string& text) {
    // A fresh id for each error makes it an entry of its own instead of a change to an earlier
    // one.
    transcript::local::add_command_error(app.view->transcript, message_id::make(), text);
}

// With no session the comparison is false. The other conditions keep a late recovery from
// disturbing a newer teleport or a picker that is already open or busy.
bool can_reopen_picker(const app::App& app, const std::string& session_id) {
    return app.session.id == session_id && !app.teleport_operation && !app.project_picker->shown &&
           !app.project_picker->busy;
}

}  // namespace qarv::teleport
