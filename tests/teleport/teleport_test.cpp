// The teleport operation over a recording connection: the bytes it sends, what
// its events, replies and answers do to the state and the transcript, and that
// every task it starts is given back.
#include "teleport/teleport.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "commands/submission.hpp"
#include "event_loop/helpers.hpp"
#include "question_app/answers.hpp"
#include "question_app/question_app.hpp"
#include "event_loop/view.hpp"
#include "event_loop/overlays.hpp"
#include "qarv_code_project/qarv_code_project.hpp"

namespace qarv::teleport {
namespace {

using commands::testing::Fakes;
using server::json::Json;
using server::proto_questions::UserAnswer;
using server::proto_questions::UserQuestionResult;

// The project id p1 is the one the open reply resolves to and begin_op starts with, so one view
// serves both the picker and the recovery tests. A recovery reply without this view counts as
// failed even when it says "recovered": true.
Json teleport_view_json() {
    return {{"context", {{"repoUrl", "https://code.example.com/team/app.git"}, {"repoName", "app"}}},
            {"state", {{"projects", Json::array({{{"projectId", "p1"}, {"name", "Proj 1"}}})}}},
            {"git", {{"branch", "main"}}}};
}

// Builds an answered dialog. The first field is a fixed "q" that matches none of the push
// questions, and the approved case still passes, so the decision rests on the answer text.
UserQuestionResult answer_with(const std::string& text) {
    UserQuestionResult r;
    r.answers.push_back(UserAnswer{"q", text, false});
    return r;
}

// Drives one operation at a time by hand: a test starts it, feeds in events or replies, then reads
// the transcript and the recorded requests. Nothing is applied on its own, so a test can look at
// the state between a request and its reply.
struct TeleportFakes : Fakes {
    explicit TeleportFakes(bool with_session = true) : Fakes(with_session) {
        // The debounce state belongs to no single app, so what an earlier case left in it could
        // otherwise hold back a push question here.
        question_app::typing_debounce::reset_for_tests();
    }

    // Dereferences without a check, so call it only while an operation is running. Tests that need
    // it after a reply first assert that teleport_operation is set.
    const Operation& op() { return *app.teleport_operation; }
    std::string status_text() { return status_text_of(status_id); }
    // Looks the entry up by its id, because later entries may follow it. The placeholder text is
    // what tests compare against to show that the status entry was removed and not merely
    // reworded.
    std::string status_text_of(const std::string& entry_id) {
        for (const auto& e : app.view->transcript.entries())
            if (e.raw().value("id", "") == entry_id) return e.raw().json()["content"][0].value("text", "");
        return "(no status entry)";
    }
    // A completed operation keeps its entry id but changes the role from teleport_status to
    // teleport_complete, so the role has to be read through the same id. An entry that is gone
    // gives an empty string.
    std::string status_role() {
        for (const auto& e : app.view->transcript.entries())
            if (e.raw().value("id", "") == status_id) return e.raw().value("role", "");
        return "";
    }
    // Starts an operation as the picker does; remembers its ids.
    void begin_op(std::optional<std::string> prompt = std::string("fix the bug")) {
        // P1 is the picker id and p1 the project id; they differ in case so that a swap of the two
        // would show up in the expected request bytes.
        begin(app, *client, "P1", "p1", std::move(prompt));
        // A fatal assertion returns from this helper alone: the calling test goes on, with id and
        // status_id still holding their earlier values.
        ASSERT_TRUE(app.teleport_operation);
        id = op().operation_id;
        status_id = op().status_entry_id;
        sent();
    }
    // An empty for_id means the current operation. Tests pass another id to check that foreign
    // events are ignored, or when no operation was begun and id is still empty.
    void event(Json body, const std::string& for_id = "") {
        body["operationId"] = for_id.empty() ? id : for_id;
        on_event(app, *client, Json{{"event", std::move(body)}});
        sent();
    }
    // Hands every delivered reply to the command-event branch of the loop.
    void apply() {
        // The batch is taken first and then applied, so a reply caused by applying one of these
        // events waits for the next call.
        auto delivered = take_events();
        for (auto& ev : delivered) event_loop::helpers::apply_command(app, *client, std::move(ev));
        if (!delivered.empty()) sent();
    }
    // The app-server's answer to the last `method`, applied.
    void answer(const std::string& method, Json result) {
        reply(method, std::move(result));
        apply();
    }
    // Its error object, applied.
    void refuse(const std::string& method, Json code, const std::string& message) {
        fail(method, std::move(code), message);
        apply();
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(r.method + " " + r.params.dump());
        return out;
    }
    // Gives the parameters as dumped text in sending order, counting from the start of the test.
    // Comparing text instead of values also pins the order of the keys, and a count of 2 includes
    // requests that were answered long ago.
    std::vector<std::string> of(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& r : sent())
            if (r.method == method) out.push_back(r.params.dump());
        return out;
    }
    // Answers what is still waiting, applies it, and checks no task is left counted.
    void drain() {
        // Applying a reply can send a further request, as a refused start sends a cancel or a
        // recovery, so one pass may leave new work behind. Four rounds cover the chains these
        // tests build.
        for (int round = 0; round < 4; ++round) {
            // The empty object is a neutral answer: for a cancel it reads as not cancelled.
            // Requests answered earlier are still in the list and are offered a reply again.
            for (const auto& r : sent()) client->connection()->pending.complete(r.id, server::process::Reply(Json::object()));
            apply();
        }
        // A task that kept its count after its reply was applied would show here, which is why
        // nearly all tests end with this call.
        EXPECT_EQ(app.in_flight.count(), 0u);
    }
    // Needs at least one transcript entry, as does last_text, whose index is size() - 1.
    std::string last_role() { return roles().back(); }
    std::string last_text() { return text_at(app.view->transcript.size() - 1); }

    // Overwritten by the next begin_op, so a test that replaces a running operation must copy it
    // first.
    std::string id;
    std::string status_id;
};

// Pins the exact parameter text of the three requests, including the key order and how a missing
// prompt is written.
TEST(TeleportRequests, ParamsBytes) {
    TeleportFakes f;
    f.begin_op();
    // The lower-case form matters to the progress test, which upper-cases the id to get one that
    // must not match.
    EXPECT_TRUE(std::regex_match(f.id, std::regex("^rs-[0-9a-f]+$"))) << f.id;
    EXPECT_EQ(f.status_id, f.id + "-status");
    EXPECT_EQ(f.of("qarvCode/teleport/start"),
              std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + f.id +
                                       R"(","pickerId":"P1","prompt":"fix the bug","projectId":"p1"})"});
    EXPECT_EQ(f.status_text(), "Teleporting...");
    EXPECT_EQ(f.app.view->loading.label(), "Generating");
    // Both calls work on the operation as it stands: no push question was asked, and the start has
    // not been answered yet.
    request::respond_to_push(f.app, *f.client, false);
    request::cancel(f.app, *f.client);
    EXPECT_EQ(f.of("qarvCode/teleport/push/respond"),
              std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + f.id + R"(","approved":false})"});
    EXPECT_EQ(f.of("qarvCode/teleport/cancel"),
              std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + f.id + R"("})"});
    // The session and operation ids come first and the extra members keep the order they were
    // given in. With z before a, sorted keys would fail the comparison.
    EXPECT_EQ(request::operation_params(f.op(), Json{{"z", 1}, {"a", 2}}).dump(),
              R"({"sessionId":"s-1","operationId":")" + f.id + R"(","z":1,"a":2})");
    f.drain();

    // Without a prompt the key is still sent, with null as its value, rather than being left out.
    TeleportFakes bare;
    bare.begin_op(std::nullopt);
    EXPECT_EQ(bare.of("qarvCode/teleport/start").at(0),
              R"({"sessionId":"s-1","operationId":")" + bare.id + R"(","pickerId":"P1","prompt":null,"projectId":"p1"})");
    bare.drain();
}

// With no operation each entry point must return quietly: no request, no counted task, no loading
// time. They can be reached by a late key press or reply, so none may assume that the operation
// exists.
TEST(TeleportRequests, NothingIsSentWithoutAnOperationOrASession) {
    TeleportFakes f;
    request::start(f.app, *f.client, "p1");
    request::respond_to_push(f.app, *f.client, true);
    request::cancel(f.app, *f.client);
    request::answered(f.app, *f.client, "qarvCode/teleport/start", Json::object());
    interrupt(f.app, *f.client);
    answer_push(f.app, *f.client, answer_with("Push and continue"));
    // The id is given explicitly because no begin_op has filled in the fixture's own.
    f.event({{"kind", "complete"}, {"url", "u"}}, "rs-1");
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(f.app.in_flight.count(), 0u);
    EXPECT_FALSE(busy(f.app));
    EXPECT_FALSE(loading_since(f.app));

    // Without a session, begin must stop before it adds a status entry; otherwise the transcript
    // would show a teleport that was not sent.
    TeleportFakes none(false);
    begin(none.app, *none.client, "P1", "p1", std::nullopt);
    EXPECT_FALSE(none.app.teleport_operation);
    EXPECT_EQ(none.app.view->transcript.size(), 0u);
    EXPECT_TRUE(none.sent().empty());
}

// A cancel takes effect only on an object whose "cancelled" is the boolean true. The string "yes",
// a bare true and an error all leave the operation running.
TEST(TeleportRequests, CancelResults) {
    struct CancelCase {
        const char* name;
        std::optional<Json> result;  // none: the app-server answers with an error
        bool cancelled;
    };
    const CancelCase cases[] = {
        {"empty object", Json::object(), false},
        {"not a boolean", Json{{"cancelled", "yes"}}, false},
        {"not an object", Json(true), false},
        {"an error", std::nullopt, false},
        {"cancelled", Json{{"cancelled", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeleportFakes f;
        f.begin_op();
        interrupt(f.app, *f.client);
        if (c.result)
            f.answer("qarvCode/teleport/cancel", *c.result);
        else
            f.refuse("qarvCode/teleport/cancel", "busy", "no");
        // A confirmed cancel rewrites the status entry in place and keeps its role, while a
        // failure removes the entry and adds an error.
        if (c.cancelled) {
            EXPECT_FALSE(f.app.teleport_operation);
            EXPECT_EQ(f.status_text(), "Teleport cancelled");
            EXPECT_EQ(f.status_role(), "teleport_status");
        } else {
            ASSERT_TRUE(f.app.teleport_operation);
            // The flag has to be cleared on an unsuccessful reply, since while it is set a further
            // interrupt sends no new cancel.
            EXPECT_FALSE(f.op().cancel_requested);
            EXPECT_EQ(f.status_text(), "Teleporting...");
        }
        f.drain();
    }
}

// Looks at the answer as it is delivered, before the loop applies it, to pin how a failed request
// is turned into a code and a message.
TEST(TeleportRequests, FailureFromRequestErrors) {
    struct FailureCase {
        const char* name;
        Json code;  // null: the app-server exits instead
        // Only a string code is carried over. For -32000 the code stays empty but the message
        // "stale" is kept, so a numeric error cannot be taken for saved_project_stale.
        std::optional<std::string> expected_code;
        std::string message;
    };
    const FailureCase cases[] = {
        {"a string code", "saved_project_stale", "saved_project_stale", "stale"},
        {"a numeric code", -32000, std::nullopt, "stale"},
        {"the app-server exits", nullptr, std::nullopt, "qarvCode/teleport/start failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeleportFakes f;
        f.begin_op();
        if (c.code.is_null()) {
            // Closing the pending table ends the wait with no error object, so the message is
            // built from the method name.
            f.client->connection()->pending.close();
        } else {
            f.fail("qarvCode/teleport/start", c.code, "stale");
        }
        // Taken directly instead of through apply(), which would consume the event and change the
        // operation before it could be examined.
        auto events = f.take_events();
        ASSERT_EQ(events.size(), 1u);
        // get_if gives null when another alternative is held, so both lookups are asserted before
        // they are followed. The pointers reach into events, which must stay alive until the last
        // check.
        auto* payload = std::get_if<commands::event::Teleport>(&events[0].payload);
        ASSERT_NE(payload, nullptr);
        auto* answered = std::get_if<request::Answered>(payload->reply.get());
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->operation_id, f.id);
        ASSERT_TRUE(answered->failure);
        EXPECT_EQ(answered->failure->code, c.expected_code);
        EXPECT_EQ(answered->failure->message, c.message);
    }
}

TEST(TeleportOperation, AFailedStartCancelsAndShowsTheError) {
    TeleportFakes f;
    f.begin_op();
    // Any code but saved_project_stale would do here; that one leads to the recovery request
    // instead of a plain error.
    f.refuse("qarvCode/teleport/start", "conflict", "Repository has uncommitted changes");
    EXPECT_FALSE(f.app.teleport_operation);
    EXPECT_EQ(f.status_text(), "(no status entry)");
    EXPECT_EQ(f.last_role(), "command_error");
    EXPECT_EQ(f.last_text(), "Repository has uncommitted changes");
    // The failure was seen on this side, so a cancel is still sent for the dropped operation. A
    // "failed" event comes from the app-server itself and needs none.
    EXPECT_EQ(f.of("qarvCode/teleport/cancel").size(), 1u);
    // The count is taken before the reply because a cancel that still found its operation would
    // touch the transcript.
    const std::size_t entries = f.app.view->transcript.size();
    f.answer("qarvCode/teleport/cancel", Json{{"cancelled", true}});  // its reply is ignored
    EXPECT_EQ(f.app.view->transcript.size(), entries);
    // An event "failed" ends it the same way, without a cancel.
    TeleportFakes g;
    g.begin_op();
    g.event({{"kind", "failed"}, {"error", {{"message", "workflow broke"}}}});
    EXPECT_FALSE(g.app.teleport_operation);
    EXPECT_EQ(g.status_text(), "(no status entry)");
    EXPECT_EQ(g.last_text(), "workflow broke");
    EXPECT_TRUE(g.of("qarvCode/teleport/cancel").empty());
    f.drain();
    g.drain();
}

TEST(TeleportOperation, ProgressEventsOfThisOperationOnly) {
    TeleportFakes f;
    f.begin_op();
    // The order of the rows matters: the last text equals the initial one, so it proves something
    // only because it follows "Syncing with remote...".
    const std::pair<const char*, const char*> steps[] = {
        {"summarizing_context", "Summarizing context..."},
        {"checking_git", "Preparing workspace..."},
        {"pushing", "Syncing with remote..."},
        {"starting_workflow", "Teleporting..."},
    };
    for (const auto& [kind, text] : steps) {
        f.event({{"kind", kind}});
        EXPECT_EQ(f.status_text(), text);
    }
    // Ids are compared with case. The prefix alone becomes RS-, so the id differs even if its hex
    // part has only digits; had it matched, the status would read "Preparing workspace...".
    std::string upper = f.id;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.event({{"kind", "checking_git"}}, upper);
    f.event({{"kind", "complete"}, {"url", "u"}}, "rs-other");
    EXPECT_EQ(f.status_text(), "Teleporting...");
    EXPECT_TRUE(busy(f.app));
    // The loading time starts with the operation and is not restarted by progress events.
    EXPECT_EQ(loading_since(f.app), f.op().started_at);
    // Completion turns the status entry into the result: same id, new role, and the URL as its
    // text.
    f.event({{"kind", "complete"}, {"url", "https://w.example/s/1"}});
    EXPECT_FALSE(f.app.teleport_operation);
    EXPECT_EQ(f.status_role(), "teleport_complete");
    EXPECT_EQ(f.status_text(), "https://w.example/s/1");
    f.drain();
}

// Follows the cancel flag through its cycle: set by the first interrupt, which makes the second
// one silent, cleared by the refusal, then set again by the third.
TEST(TeleportOperation, CancelOnceUntilAnswered) {
    TeleportFakes f;
    f.begin_op();
    interrupt(f.app, *f.client);
    interrupt(f.app, *f.client);
    EXPECT_EQ(f.of("qarvCode/teleport/cancel").size(), 1u);
    f.answer("qarvCode/teleport/cancel", Json{{"cancelled", false}});
    interrupt(f.app, *f.client);
    // The total is 2 because the first cancel is still in the record; the interrupt in between
    // added nothing.
    EXPECT_EQ(f.of("qarvCode/teleport/cancel").size(), 2u);
    // A completion while the cancel is pending wins; the late cancel changes nothing.
    f.event({{"kind", "complete"}, {"url", "https://w.example/s/2"}});
    // This answers the second cancel. By now the operation is gone, so even a confirmed cancel
    // must not replace the completed entry.
    f.answer("qarvCode/teleport/cancel", Json{{"cancelled", true}});
    EXPECT_EQ(f.status_role(), "teleport_complete");
    EXPECT_EQ(f.status_text(), "https://w.example/s/2");
    f.drain();
}

// The approval needs the exact label "Push and continue"; whatever else comes back, a cancelled
// dialog included, is sent as approved false. The wording depends on the event: 1 gives "commit",
// 2 gives "commits", a missing count reads as 0, and branchNotPushed has a sentence of its own.
TEST(TeleportOperation, PushQuestionAnswers) {
    struct PushCase {
        const char* name;
        Json event;
        const char* question;
        std::optional<UserQuestionResult> answer;  // none: the dialog is cancelled
        bool approved;
    };
    const PushCase cases[] = {
        {"approved", {{"kind", "push_required"}, {"unpushedCount", 2}},
         "You have 2 unpushed commits. Push to continue?", answer_with("Push and continue"), true},
        {"one commit, declined", {{"kind", "push_required"}, {"unpushedCount", 1}},
         "You have 1 unpushed commit. Push to continue?", answer_with("Cancel"), false},
        {"missing branch, dialog cancelled", {{"kind", "push_required"}, {"branchNotPushed", true}},
         "Your branch doesn't exist on remote. Push to continue?", std::nullopt, false},
        {"free text is a refusal", {{"kind", "push_required"}}, "You have 0 unpushed commits. Push to continue?",
         answer_with("push and continue"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeleportFakes f;
        f.begin_op();
        f.event(c.event);
        // The question is read before it is answered, since responding closes the dialog this
        // refers to.
        const auto& q = *f.app.question;
        ASSERT_TRUE(q.open);
        ASSERT_EQ(q.questions.size(), 1u);
        EXPECT_EQ(q.questions[0].question, c.question);
        EXPECT_EQ(q.questions[0].header, "Push");
        ASSERT_EQ(q.questions[0].options.size(), 2u);
        EXPECT_EQ(q.questions[0].options[0].label, "Push and continue");
        EXPECT_EQ(q.questions[0].options[1].label, "Cancel");
        EXPECT_TRUE(q.questions[0].hide_other);
        EXPECT_FALSE(busy(f.app)) << "Esc and Ctrl+C leave the operation alone meanwhile";
        // A dismissed dialog arrives as a result marked cancelled with no answers in it, so the
        // handler may not assume a first answer.
        UserQuestionResult result;
        result.cancelled = true;
        question_app::answers::respond(f.app, *f.client, c.answer ? *c.answer : result);
        EXPECT_EQ(f.of("qarvCode/teleport/push/respond"),
                  std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + f.id + R"(","approved":)" +
                                           (c.approved ? "true" : "false") + "}"});
        EXPECT_TRUE(busy(f.app)) << "the operation goes on";
        EXPECT_EQ(f.status_text(), "Teleporting...");
        f.drain();
    }
}

// Runs both ways a first question can be outstanding, on screen or held back, because the
// replacement must work for either. The first one gets no response of its own; the single answer
// that is sent belongs to the second.
TEST(TeleportOperation, ASecondPushQuestionReplacesTheFirstUnanswered) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "first one shown" : "first one waiting");
        TeleportFakes f;
        f.begin_op();
        // A recent key press holds the dialog back so that it does not catch keys meant for the
        // prompt. Clearing it below lets show_pending open the dialog.
        if (!shown) f.app.last_key_press = app::Clock::now();  // the user is typing: it waits
        f.event({{"kind", "push_required"}, {"unpushedCount", 1}});
        f.event({{"kind", "push_required"}, {"unpushedCount", 3}});
        EXPECT_TRUE(f.of("qarvCode/teleport/push/respond").empty());
        if (!shown) {
            f.app.last_key_press.reset();
            question_app::show_pending(f.app, *f.client);
        }
        ASSERT_TRUE(f.app.question->open);
        EXPECT_EQ(f.app.question->questions[0].question, "You have 3 unpushed commits. Push to continue?");
        // Had the first question been queued behind the second, it would still be pending here.
        EXPECT_FALSE(f.app.question->pending);
        question_app::answers::respond(f.app, *f.client, answer_with("Push and continue"));
        // The question was already answered, so this refusal must not send a second response that
        // contradicts the approval.
        answer_push(f.app, *f.client, answer_with("Cancel"));  // a later answer is ignored
        EXPECT_EQ(f.of("qarvCode/teleport/push/respond"),
                  std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + f.id + R"(","approved":true})"});
        f.drain();
    }
}

// Only one dialog can be up, and a question from the app-server wins over the push question in
// either order of arrival. The push is then declined, so the app-server is not left waiting for a
// response.
TEST(TeleportOperation, AnAppServerQuestionDeclinesThePush) {
    const Json callback = {{"callback",
                            {{"callbackId", "cb-1"},
                             {"detail",
                              {{"kind", "user_input"},
                               {"request",
                                {{"questions", Json::array({{{"question", "Which?"},
                                                             {"options", Json::array({{{"label", "A"}}})}}})}}}}}}}};
    // Waiting or shown before the push: declined at once.
    TeleportFakes f;
    f.begin_op();
    question_app::on_callback_call(f.app, *f.client, callback);
    ASSERT_TRUE(question_app::callback_active(f.app));
    f.event({{"kind", "push_required"}, {"unpushedCount", 2}});
    EXPECT_EQ(f.of("qarvCode/teleport/push/respond").size(), 1u);
    EXPECT_EQ(f.sent().back().params["approved"], false);
    EXPECT_EQ(f.status_text(), "Teleporting...");
    EXPECT_EQ(f.app.question->questions[0].question, "Which?") << "the app-server's question stays";
    f.drain();

    // Arriving after the push question: the push question is answered as declined.
    TeleportFakes g;
    g.begin_op();
    g.event({{"kind", "push_required"}, {"unpushedCount", 2}});
    // The push question uses the same dialog but does not count as a callback, which is how the
    // two are told apart.
    EXPECT_FALSE(question_app::callback_active(g.app));
    question_app::on_callback_call(g.app, *g.client, callback);
    EXPECT_EQ(g.of("qarvCode/teleport/push/respond").size(), 1u);
    EXPECT_EQ(g.of("qarvCode/teleport/push/respond").back(),
              R"({"sessionId":"s-1","operationId":")" + g.id + R"(","approved":false})");
    g.drain();
}

// While the push question is open busy() is false, yet the operation exists. Code that refuses a
// new teleport therefore has to test for the operation and not for busy().
TEST(TeleportOperation, EndingDropsThePushQuestionAndInputStaysRefused) {
    TeleportFakes f;
    f.begin_op();
    f.event({{"kind", "push_required"}, {"unpushedCount", 2}});
    // Present but not busy: a teleport line is still refused.
    f.type("&again");
    commands::submission::submit(f.app, *f.client, f.loaded);
    const auto& toasts = f.app.overlays->toasts.toasts();
    ASSERT_EQ(toasts.size(), 1u);
    // rfind with position 0 is a prefix test; the rest of the toast is left free.
    EXPECT_EQ(toasts[0].text.rfind("Teleport cannot be queued — ", 0), 0u) << toasts[0].text;
    EXPECT_EQ(f.of("qarvCode/projects/open").size(), 0u);
    f.event({{"kind", "failed"}, {"error", {{"message", "gone"}}}});
    EXPECT_FALSE(f.app.question->open);
    EXPECT_FALSE(f.app.question->pending);
    // The operation ended by itself, so closing its dialog must not be reported as a declined
    // push.
    EXPECT_TRUE(f.of("qarvCode/teleport/push/respond").empty());
    f.drain();
}

TEST(TeleportOperation, SessionChangeEndsItWithoutACancel) {
    TeleportFakes f;
    f.begin_op();
    // Goes through the setter because the setter is what ends the operation; assigning the id
    // directly would skip that.
    f.app.set_session_id("s-2");
    EXPECT_FALSE(f.app.teleport_operation);
    EXPECT_EQ(f.status_text(), "(no status entry)");
    EXPECT_EQ(f.last_role(), "command_error");
    EXPECT_EQ(f.last_text(), "Teleport was cancelled because the session changed");
    EXPECT_TRUE(f.of("qarvCode/teleport/cancel").empty());
    f.drain();
}

TEST(TeleportOperation, ABeginOverARunningOperationCancelsIt) {
    TeleportFakes f;
    f.begin_op();
    // Both ids are saved now because the next begin_op overwrites them with those of the new
    // operation.
    const std::string old_id = f.id;
    const std::string old_status = f.status_id;
    f.begin_op(std::nullopt);
    ASSERT_NE(f.id, old_id);
    EXPECT_EQ(f.of("qarvCode/teleport/cancel"),
              std::vector<std::string>{R"({"sessionId":"s-1","operationId":")" + old_id + R"("})"});
    // The old entry is reworded at once, without waiting for the reply to its cancel, which is
    // refused below.
    EXPECT_EQ(f.status_text_of(old_status), "Teleport cancelled");
    // The old operation's late replies and events do nothing to the new one.
    f.refuse("qarvCode/teleport/cancel", "x", "late");
    f.event({{"kind", "complete"}, {"url", "u"}}, old_id);
    EXPECT_TRUE(f.app.teleport_operation);
    EXPECT_EQ(f.status_text(), "Teleporting...");
    f.drain();
}

// Follows a teleport line from the prompt to the start request. A reply with resolvedProjectId
// leads straight to begin, so the picker stays hidden, and the picker id and prompt are carried
// over into the start.
TEST(TeleportOperation, SubmitOpensThePickerAndBeginsOnAResolvedProject) {
    TeleportFakes f;
    submit(f.app, *f.client, "fix the bug");
    EXPECT_EQ(f.last_role(), "teleport_user");
    EXPECT_EQ(f.last_text(), "fix the bug");
    EXPECT_EQ(f.of("qarvCode/projects/open"),
              std::vector<std::string>{R"({"sessionId":"s-1","purpose":"teleport","prompt":"fix the bug"})"});
    // The picker is busy: another teleport line shows nothing and says to wait.
    const std::size_t entries = f.app.view->transcript.size();
    submit(f.app, *f.client, "again");
    EXPECT_EQ(f.app.view->transcript.size(), entries);
    ASSERT_EQ(f.app.overlays->toasts.toasts().size(), 1u);
    EXPECT_EQ(f.app.overlays->toasts.toasts()[0].text, "Wait for the project request to finish.");
    f.answer("qarvCode/projects/open",
             Json{{"pickerId", "P1"}, {"resolvedProjectId", "p1"}, {"view", teleport_view_json()}});
    ASSERT_TRUE(f.app.teleport_operation);
    EXPECT_FALSE(f.app.project_picker->shown);
    const auto start = f.last("qarvCode/teleport/start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->params["pickerId"], "P1");
    EXPECT_EQ(start->params["prompt"], "fix the bug");
    EXPECT_EQ(start->params["projectId"], "p1");
    f.drain();

    // An empty line is recorded as the command /teleport instead of a blank user entry, and its
    // prompt is sent as null rather than "".
    TeleportFakes empty;
    submit(empty.app, *empty.client, "");
    EXPECT_EQ(empty.last_role(), "command");
    EXPECT_EQ(empty.last_text(), "/teleport");
    EXPECT_EQ(empty.of("qarvCode/projects/open").at(0), R"({"sessionId":"s-1","purpose":"teleport","prompt":null})");
    command(empty.app, *empty.client);  // busy: nothing more
    empty.drain();
}

// A start refused with saved_project_stale asks for a recovery before anything is settled. The
// picker reopens only if the reply decodes, says recovered, and neither a picker nor another
// teleport has appeared since; otherwise the original "stale" error is shown, not the error of the
// recovery.
TEST(TeleportOperation, RecoveryOfAStaleSavedProject) {
    struct RecoveryCase {
        const char* name;
        std::optional<Json> result;  // none: the recovery fails
        // Runs between the recovery request and its reply, the window in which the user can act.
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*meanwhile)(TeleportFakes&);
        bool reopens;
    };
    const RecoveryCase cases[] = {
        {"recovered", Json{{"recovered", true}, {"view", teleport_view_json()}}, nullptr, true},
        {"not recovered", Json{{"recovered", false}, {"view", teleport_view_json()}}, nullptr, false},
        {"does not decode", Json{{"recovered", true}}, nullptr, false},
        {"fails", std::nullopt, nullptr, false},
        {"the picker was opened meanwhile", Json{{"recovered", true}, {"view", teleport_view_json()}},
         [](TeleportFakes& f) { f.app.project_picker->shown = true; }, false},
        {"another teleport began meanwhile", Json{{"recovered", true}, {"view", teleport_view_json()}},
         [](TeleportFakes& f) { f.begin_op(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeleportFakes f;
        f.begin_op(std::string("carry me"));
        f.refuse("qarvCode/teleport/start", "saved_project_stale", "stale");
        EXPECT_EQ(f.status_text(), "(no status entry)");
        EXPECT_EQ(f.of("qarvCode/projects/recover"), std::vector<std::string>{R"({"sessionId":"s-1","pickerId":"P1"})"});
        if (c.meanwhile) c.meanwhile(f);
        if (c.result)
            f.answer("qarvCode/projects/recover", *c.result);
        else
            f.refuse("qarvCode/projects/recover", "x", "no");
        if (c.reopens) {
            EXPECT_EQ(f.last_role(), "command_result");
            EXPECT_EQ(f.last_text(),
                      "Saved Qarv Code project is no longer available. Pick the project to use for this repository.");
            EXPECT_TRUE(f.app.project_picker->shown);
            EXPECT_TRUE(f.app.project_picker->for_teleport);
            EXPECT_EQ(f.app.project_picker->picker_id, "P1");
            // The prompt typed for the failed start survives the round trip, so picking a project
            // goes on with the same text.
            EXPECT_EQ(f.app.project_picker->prompt, "carry me");
        } else {
            EXPECT_EQ(f.last_role(), "command_error");
            EXPECT_EQ(f.last_text(), "stale");
        }
        f.drain();
    }
    // A recovery for a session that is no longer attached shows nothing.
    TeleportFakes f;
    f.begin_op();
    f.refuse("qarvCode/teleport/start", "saved_project_stale", "stale");
    // Set directly, so that nothing but the id differs when the reply arrives. The reply then
    // belongs to another session, and neither the picker nor the error may appear in this one.
    f.app.session.id = "s-2";
    const std::size_t entries = f.app.view->transcript.size();
    f.answer("qarvCode/projects/recover", Json{{"recovered", true}, {"view", teleport_view_json()}});
    EXPECT_EQ(f.app.view->transcript.size(), entries);
    EXPECT_FALSE(f.app.project_picker->shown);
    f.drain();
}

}  // namespace
}  // namespace qarv::teleport
