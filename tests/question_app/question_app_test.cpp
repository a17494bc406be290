/*
 * Checks the question form from the arrival of a callback to the answer written back to the
 * server. A request is first held as pending, and is shown once the app is ready and the user has
 * paused typing. Choices then fill the answers question by question, and when none is left open a
 * single callback/result goes out and the form closes. Time comes from the fixture's clock, so the
 * typing pause before a form shows and the input grace after it are tested without waiting. Forms
 * from a local source follow the same path but write nothing to the server.
 */
#include "question_app/question_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "question_app/answers.hpp"
#include "question_app/fixture.hpp"

namespace qarv::question_app {
namespace {

using namespace std::chrono_literals;
using server::json::Json;
using test::Fixture;
using test::form;
using test::push_request;
using test::question;

// Unwraps the answer from its two envelopes: the callback result, which carries the id, and the
// typed output inside it.
Json result_of(const Json& sent) { return sent["params"]["result"]["output"]["result"]; }

TEST(QuestionState, CallbackIsShownAndAnsweredInItsOwnSession) {
    Fixture f;
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request(), "s-child"));
    ASSERT_TRUE(f.q().open);
    EXPECT_EQ(f.q().source, QuestionSource::callback("cb-1"));
    ASSERT_EQ(f.q().questions.size(), 1u);
    // A choice made within the first 500 ms would be ignored, so the clock has to move before the
    // select.
    f.now += 600ms;
    set_selected_option(f.app, 1);
    answers::select(f.app, *f.client);
    EXPECT_FALSE(f.q().open);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "callback/result");
    // The callback names s-child, and the answer goes there although the app is attached to
    // s-attached. The whole text is compared, so the order of the keys is fixed too.
    EXPECT_EQ(sent[0]["params"].dump(),
              R"({"sessionId":"s-child","result":{"callbackId":"cb-1","output":{"type":"user_input","result":)"
              R"({"answers":[{"question":"Push now?","answer":"No","isOther":false}],"cancelled":false}}}})");
}

TEST(QuestionState, AnswerWithoutOwnSessionGoesToTheAttachedOneAndWithoutAnyIsDropped) {
    Fixture f;
    f.show("cb-1", push_request());
    answers::select(f.app, *f.client);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["sessionId"], "s-attached");

    f.app.session.id.reset();
    f.show("cb-2", push_request());
    answers::select(f.app, *f.client);
    // With no session to address, the form still closes; the user is not left with a question that
    // cannot be answered.
    EXPECT_FALSE(f.q().open);
    EXPECT_TRUE(f.sent().empty());
}

// The server waits for an answer to each callback, so one that cannot be shown is answered as
// cancelled. The one exception is a callback without an id, as there is nothing to address the
// answer to.
TEST(QuestionState, UnshowableCallbacksAreAnsweredAsCancelled) {
    struct Case {
        const char* name;
        Json params;
        // Passed next to the parameters, since the parsed object no longer shows that a key was
        // repeated. The case below uses a request that is otherwise well formed, so the flag alone
        // causes the refusal.
        bool repeated_key;
        bool answered;
    };
    const Json empty = Json::parse(R"({"questions":[]})");
    // The text "yes" where multiSelect needs a boolean makes the request undecodable.
    const Json bad = Json::parse(R"({"questions":[{"question":"q","options":[],"multiSelect":"yes"}]})");
    Json no_id = test::params_for("x", push_request());
    no_id["callback"].erase("callbackId");
    Json no_request = test::params_for("cb-4", push_request());
    no_request["callback"]["detail"].erase("request");
    const Case cases[] = {
        {"no questions", test::params_for("cb-1", empty), false, true},
        {"undecodable", test::params_for("cb-2", bad), false, true},
        {"repeated key", test::params_for("cb-3", push_request()), true, true},
        {"no request", no_request, false, true},
        {"no id", no_id, false, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        on_callback_call(f.app, *f.client, c.params, c.repeated_key);
        EXPECT_FALSE(f.q().open) << c.name;
        EXPECT_FALSE(f.q().pending) << c.name;
        auto sent = f.sent();
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u) << c.name;
        if (c.answered) {
            EXPECT_EQ(result_of(sent[0]).dump(), R"({"answers":[],"cancelled":true})") << c.name;
        }
    }
}

TEST(QuestionState, OtherKindsAreIgnored) {
    Fixture f;
    Json params = test::params_for("cb-1", push_request());
    params["callback"]["detail"]["kind"] = "approval";
    on_callback_call(f.app, *f.client, params);
    // Parameters that are not even an object must be passed over without an error.
    on_callback_call(f.app, *f.client, Json::array());
    EXPECT_FALSE(f.q().open);
    EXPECT_TRUE(f.sent().empty());
}

TEST(QuestionState, HeldWhileStartingAndShownWhenReady) {
    Fixture f;
    f.app.set_status(app::Status::starting());
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    EXPECT_FALSE(f.q().open);
    EXPECT_TRUE(f.q().pending);
    EXPECT_FALSE(has_pending(f.app));  // the loop does not spin on it
    f.app.set_status(app::Status::idle());
    // The change of status only makes the form due; it takes the call to show_pending to open it.
    EXPECT_TRUE(has_pending(f.app));
    show_pending(f.app, *f.client);
    EXPECT_TRUE(f.q().open);
}

TEST(QuestionState, ReplacedFormsAreAnsweredExactlyOnce) {
    Fixture f;
    // A pending form replaced by a newer one.
    f.app.last_key_press = f.now;
    // The key press at this very moment keeps cb-1 pending, so cb-2 finds it still unshown and
    // replaces it. The replaced form is answered as cancelled, or its callback would stay open on
    // the server.
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    on_callback_call(f.app, *f.client, test::params_for("cb-2", push_request()));
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["result"]["callbackId"], "cb-1");
    EXPECT_EQ(result_of(sent[0])["cancelled"], true);
    // The shown form replaced by the next one once the pause allows.
    f.now += 1s;
    // One second after the key press the typing pause of 1000 ms is over, so cb-2 may open.
    show_pending(f.app, *f.client);
    ASSERT_EQ(f.q().source, QuestionSource::callback("cb-2"));
    f.app.last_key_press.reset();
    // With no key press on record cb-3 is shown at once, and it is the visible form that gets
    // replaced and answered.
    on_callback_call(f.app, *f.client, test::params_for("cb-3", push_request()));
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["result"]["callbackId"], "cb-2");
    EXPECT_EQ(f.q().source, QuestionSource::callback("cb-3"));
    // The shown one answered normally: nothing else goes out.
    f.now += 600ms;
    answers::cancel(f.app, *f.client);
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["result"]["callbackId"], "cb-3");
    // Nothing is pending any more, so this must neither open a form nor answer an old one a second
    // time.
    show_pending(f.app, *f.client);
    EXPECT_TRUE(f.sent().empty());
}

TEST(QuestionState, LocalFormIsNeverSentAsCallbackResult) {
    Fixture f;
    auto request = server::record::decode<UserQuestionRequest>(push_request());
    ASSERT_TRUE(request);
    // Goes in through set_pending directly, because a local form has no callback id and no message
    // from the server behind it.
    set_pending(f.app, *f.client, QuestionSource::local(), *request);
    show_pending(f.app, *f.client);
    ASSERT_TRUE(f.q().open);
    f.now += 600ms;
    answers::select(f.app, *f.client);
    EXPECT_FALSE(f.q().open);
    EXPECT_TRUE(f.sent().empty());

    // Replaced by a callback: still nothing on the wire for the local form.
    set_pending(f.app, *f.client, QuestionSource::local(), *request);
    show_pending(f.app, *f.client);
    // Replacing a callback form would send a cancelled answer; for a local source that step has to
    // be skipped.
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    EXPECT_EQ(f.q().source, QuestionSource::callback("cb-1"));
    EXPECT_TRUE(f.sent().empty());
}

TEST(QuestionState, DismissRemovesOnlyItsSourceWithoutAnswering) {
    Fixture f;
    auto request = *server::record::decode<UserQuestionRequest>(push_request());
    set_pending(f.app, *f.client, QuestionSource::local(), request);
    show_pending(f.app, *f.client);
    f.app.last_key_press = f.now;  // the callback form waits behind the typing pause
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    ASSERT_TRUE(f.q().pending);
    // The open form and the pending one have different sources. Removing the open one leaves the
    // other waiting.
    answers::dismiss(f.app, QuestionSource::local());
    EXPECT_FALSE(f.q().open);
    EXPECT_FALSE(f.q().source);
    EXPECT_TRUE(f.q().pending);
    // Callback sources are compared by id, so a dismissal for another callback changes nothing.
    answers::dismiss(f.app, QuestionSource::callback("cb-other"));
    EXPECT_TRUE(f.q().pending);
    answers::dismiss(f.app, QuestionSource::callback("cb-1"));
    EXPECT_FALSE(f.q().pending);
    // A dismissal drops the form without an answer, unlike cancel, which sends one.
    EXPECT_TRUE(f.sent().empty());
}

TEST(QuestionState, SavingAnswers) {
    Fixture f;
    f.show("cb-1", form({question("Pick", {"A", "B", "C"}, true), question("One", {"X", "Y"}),
                         question("Free", {"X"})}));
    // Multi-select: C, then A, then the free text " x " ticked.
    set_selected_option(f.app, 2);
    // On a multi-select row select only ticks it. The form moves on from the submit row alone.
    answers::select(f.app, *f.client);
    set_selected_option(f.app, 0);
    answers::select(f.app, *f.client);
    f.q().other_texts[0] = " x ";
    // Rows 0 to 2 are A, B and C, row 3 is the free text and row 4 submits.
    answers::toggle_selection(f.app, 3);
    set_selected_option(f.app, *submit_option_idx(f.q().questions[0]));
    answers::select(f.app, *f.client);
    // The labels are joined in the order of the rows, not of the ticks, so C then A gives "A, C".
    // The free text comes last with its blanks trimmed, and its presence sets the second value to
    // true.
    EXPECT_EQ(f.q().answers.at(0), std::make_pair(std::string("A, C, x"), true));
    EXPECT_EQ(f.q().current_index, 1u);
    // Single-select: the highlighted label.
    set_selected_option(f.app, 1);
    // Saves the highlighted row without moving to the next question, so the test can look at the
    // stored value on its own.
    answers::save_current_answer(f.app);
    EXPECT_EQ(f.q().answers.at(1), std::make_pair(std::string("Y"), false));
    // Blank free text on the free-text row saves nothing and keeps what was saved.
    f.q().current_index = 2;
    f.q().answers[2] = {"X", false};
    f.q().other_texts[2] = "   ";
    set_selected_option(f.app, 1);
    answers::save_current_answer(f.app);
    EXPECT_EQ(f.q().answers.at(2), std::make_pair(std::string("X"), false));
    // Submitting blank text is refused as well, so the form stays open and nothing is sent.
    answers::submit_other(f.app, *f.client);
    EXPECT_TRUE(f.q().open);
    EXPECT_TRUE(f.sent().empty());
}

TEST(QuestionState, MultiSelectWithNothingTickedDoesNotMoveOn) {
    Fixture f;
    f.show("cb-1", form({question("Pick", {"A"}, true), question("Two", {"B"})}));
    // Row 0 is A, row 1 the free text and row 2 the submit row.
    set_selected_option(f.app, 2);
    answers::select(f.app, *f.client);
    EXPECT_EQ(f.q().current_index, 0u);
    EXPECT_FALSE(f.q().answers.contains(0));
}

TEST(QuestionState, AdvanceOrderAndRestoredCursor) {
    Fixture f;
    f.show("cb-1", form({question("One", {"A", "B"}), question("Two", {"C"}), question("Three", {"D", "E"})}));
    set_selected_option(f.app, 1);
    answers::select(f.app, *f.client);
    EXPECT_EQ(f.q().current_index, 1u);
    next_question(f.app);
    EXPECT_EQ(f.q().current_index, 2u);
    answers::select(f.app, *f.client);  // answers 3 while 2 is open: back to 2
    // The search for the next question goes on past the end and starts over: the first is
    // answered, so it stops at the second.
    EXPECT_EQ(f.q().current_index, 1u);
    // Revisiting: the saved label, or the free-text row for typed text.
    prev_question(f.app);
    // The first question was answered with B, which is row 1, so the cursor is found again by
    // comparing labels.
    EXPECT_EQ(f.q().selected_option, 1u);
    f.q().answers[2] = {"typed", true};
    switch_question(f.app, 2);
    // Typed text matches no label; the free-text row comes after D and E, at row 2.
    EXPECT_EQ(f.q().selected_option, 2u);
    f.q().answers[2] = {"gone", false};
    // A saved label that is no longer among the options puts the cursor on the first row.
    EXPECT_EQ(restore_cursor(f.q(), 2), 0u);
    EXPECT_TRUE(f.sent().empty());
    switch_question(f.app, 1);
    answers::select(f.app, *f.client);  // the last unanswered one submits all three
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(result_of(sent[0])["answers"].size(), 3u);
    // The answers are sent in the order of the questions, although the third was answered before
    // the second.
    EXPECT_EQ(result_of(sent[0])["answers"][0]["answer"], "B");
}

TEST(QuestionState, MultiSelectRestoresTheSmallestTickedRow) {
    Fixture f;
    f.show("cb-1", form({question("Pick", {"A", "B", "C"}, true), question("Two", {"B"})}));
    answers::toggle_selection(f.app, 2);
    answers::toggle_selection(f.app, 1);
    next_question(f.app);
    prev_question(f.app);
    // Rows 2 and 1 were ticked in that order; the cursor returns to the smaller number, not to the
    // first or last one ticked.
    EXPECT_EQ(f.q().selected_option, 1u);
}

TEST(QuestionState, MovesWrapAndPutTheCursorAtTheTextEnd) {
    Fixture f;
    f.show("cb-1", form({question("One", {"A", "B"})}));
    f.q().other_texts[0] = "héllo";
    move_up(f.app);
    // There are three rows, A, B and the free text, so moving up from row 0 wraps to row 2.
    EXPECT_EQ(f.q().selected_option, 2u);
    // The cursor counts bytes, not characters: in UTF-8 the é takes two, so the end is at 6 rather
    // than 5.
    EXPECT_EQ(f.q().cursor, std::string("héllo").size());
    move_down(f.app);
    EXPECT_EQ(f.q().selected_option, 0u);
    f.q().viewport.detach_at(3);
    move_down(f.app);
    // Any move has to bring the highlighted row back into view, so it ends the detached scrolling.
    EXPECT_FALSE(f.q().viewport.detached);
}

TEST(QuestionState, QuestionWithoutRowsCanStillBeCompleted) {
    Fixture f;
    // No labels and a hidden free-text row leave no rows at all. Wrapping must cope with a count
    // of zero, and select must still complete the form, with an empty answer.
    f.show("cb-1", form({question("Nothing", {}, false, true)}));
    move_down(f.app);
    move_up(f.app);
    EXPECT_EQ(f.q().selected_option, 0u);
    answers::select(f.app, *f.client);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(result_of(sent[0]).dump(),
              R"({"answers":[{"question":"Nothing","answer":"","isOther":false}],"cancelled":false})");
}

TEST(QuestionState, InputGrace) {
    Fixture f;
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    f.now += 100ms;
    answers::select(f.app, *f.client);
    answers::cancel(f.app, *f.client);
    // Only 100 ms have passed, so both keys are taken as meant for what was on screen before the
    // form, and are ignored.
    EXPECT_TRUE(f.q().open);
    // The free-text row is exempt.
    set_selected_option(f.app, 2);
    f.q().other_texts[0] = "later";
    // Still 100 ms after the form opened: text that was typed into the form cannot be a stray key
    // press, so it is sent.
    answers::submit_other(f.app, *f.client);
    EXPECT_FALSE(f.q().open);
    EXPECT_EQ(result_of(f.sent().at(0))["answers"][0]["isOther"], true);

    // A second form: after 500 ms a choice works.
    on_callback_call(f.app, *f.client, test::params_for("cb-2", push_request()));
    f.now += 500ms;
    // The limit is inclusive: at exactly 500 ms the input counts, and this also shows that cancel
    // obeys the same grace.
    answers::cancel(f.app, *f.client);
    EXPECT_FALSE(f.q().open);
    EXPECT_EQ(result_of(f.sent().at(0))["cancelled"], true);

    // A clock that went backwards counts as no time passed.
    on_callback_call(f.app, *f.client, test::params_for("cb-3", push_request()));
    f.now -= 10s;
    // The clock is now before the moment the form was shown. The negative difference is treated as
    // zero, so the form is still protected.
    EXPECT_TRUE(is_within_grace_period(f.q()));
}

TEST(QuestionState, GraceSettings) {
    struct Case {
        const char* value;
        std::chrono::milliseconds expected;
    };
    // A leading plus is accepted and 0 turns the grace off. Trailing letters, a minus sign, an
    // empty value, a number too large and a byte that is not valid text all fall back to 500 ms.
    const Case cases[] = {{"+250", 250ms}, {"250ms", 500ms}, {"-1", 500ms}, {"", 500ms}, {"0", 0ms},
                          {"99999999999999999999999", 500ms}, {"\xff", 500ms}};
    for (const auto& c : cases) {
        Fixture f(std::map<std::string, std::string>{{"QARV_INPUT_GRACE_PERIOD_MS", c.value}});
        EXPECT_EQ(input_grace_period(f.q()), c.expected) << c.value;
    }
}

TEST(QuestionState, TypingPause) {
    Fixture f;
    // Unset: 1000 ms after the last key press.
    f.app.last_key_press = f.now - 300ms;
    on_callback_call(f.app, *f.client, test::params_for("cb-1", push_request()));
    EXPECT_FALSE(f.q().open);
    ASSERT_TRUE(typing_pause_deadline(f.app));
    // The key was pressed 300 ms ago, so 700 ms of the 1000 remain. The deadline counts from the
    // key press, not from the arrival of the callback.
    EXPECT_EQ(*typing_pause_deadline(f.app), f.now + 700ms);
    f.now += 699ms;
    show_pending(f.app, *f.client);
    EXPECT_FALSE(f.q().open);
    f.now += 1ms;
    show_pending(f.app, *f.client);
    EXPECT_TRUE(f.q().open);
    // There is a deadline only while a form is waiting; the last key press alone does not create
    // one.
    EXPECT_FALSE(typing_pause_deadline(f.app));
    // A key 2 s before: at once.
    f.app.last_key_press = f.now - 2s;
    on_callback_call(f.app, *f.client, test::params_for("cb-2", push_request()));
    EXPECT_EQ(f.q().source, QuestionSource::callback("cb-2"));

    // The setting is read once per process.
    struct Case {
        const char* value;
        std::chrono::milliseconds expected;
    };
    for (const Case c : {Case{"+250", 250ms}, Case{"250ms", 1000ms}, Case{"-5", 1000ms}, Case{"", 1000ms},
                         Case{"0", 0ms}}) {
        ::setenv("QARV_TYPING_GRACE_PERIOD_MS", c.value, 1);
        // Drops the cached value so that this round reads its own setting.
        typing_debounce::reset_for_tests();
        EXPECT_EQ(typing_debounce::debounce(), c.expected) << c.value;
        ::setenv("QARV_TYPING_GRACE_PERIOD_MS", "7", 1);
        // The variable now says 7, yet the first value has to stand until the cache is reset.
        EXPECT_EQ(typing_debounce::debounce(), c.expected) << c.value;
    }
    ::unsetenv("QARV_TYPING_GRACE_PERIOD_MS");
}

TEST(QuestionState, CancelQueuesTelemetry) {
    Fixture f;
    // Both ends are held by the test, so the event can be read back without any sender running.
    auto [tx, rx] = rt::channel<telemetry::TelemetryEvent>(8);
    f.app.telemetry_tx = tx;
    f.show("cb-1", push_request());
    answers::cancel(f.app, *f.client);
    // Read without waiting, so the event must already be queued when cancel returns.
    auto ev = rx.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "qarv.user_cancelled_action");
    EXPECT_EQ(ev->properties["action"], "cancel_question");
}

}  // namespace
}  // namespace qarv::question_app
