/*
 * Drives two request flows, paging older history and narrating a finished turn, against a scripted
 * server. A test starts a request through the code being tested, runs the asio::io_context so that
 * the coroutine can call FakeServer, takes the resulting event from a channel and applies it to
 * the state it began with. The steps have to keep that order: start, run, receive, apply. State is
 * checked between the steps because a finished request still counts as in flight until its event
 * has been applied.
 */
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "transcript/older_history.hpp"
#include "rt/channel.hpp"
#include "transcript/turn_summary.hpp"

namespace qarv {
namespace {

using transcript::Json;
using transcript::Transcript;

Json j(const char* text) { return Json::parse(text); }

// A stand-in for the app-server: records each request and answers with a fixed
// result, or fails like a closed connection when there is none.
struct FakeServer {
    std::optional<Json> answer;
    std::vector<std::pair<std::string, Json>> requests;
    // The lambda is a coroutine that reaches the server through its captured pointer, so both this
    // object and the returned function must outlive the io.run() that resumes it. The parameters
    // are taken by value and so live in the coroutine frame.
    older_history::RequestFn fn() {
        return [this](std::string method, Json params) -> asio::awaitable<Json> {
            // Recorded before the answer is looked at, so a failing request is counted too: the
            // "failed request" case also expects exactly one.
            requests.emplace_back(method, params);
            // Thrown inside the coroutine, so the error reaches whoever awaits the result, not the
            // code that merely calls the function.
            if (!answer) throw Error(method + " failed", "app-server closed");
            co_return *answer;
        };
    }
};

// A session with one held message "x" and the cursor "c0" for what lies before it. The history is
// optional, so emplace() has to create the list before an entry can be added.
server::types::PublicSessionState with_cursor() {
    server::types::PublicSessionState s;
    s.session.id = "s1";
    s.history.emplace().emplace_back(j(R"({"id":"x","type":"message"})"));
    s.history_before_cursor = "c0";
    return s;
}

TEST(OlderHistory, PagesAreRequestedAndApplied) {
    // An absent answer makes the server fail the request. An absent cursor_after means that paging
    // has ended.
    struct Case {
        const char* name;
        std::optional<Json> answer;
        bool accepted;
        std::size_t added;
        bool failure_notice;
        std::optional<std::string> cursor_after;
    };
    // An empty page ends paging even though it offers "c1". The unreadable and the failed result
    // count as accepted with nothing added, end paging too, and are the two cases that ask for a
    // failure notice.
    const Case cases[] = {
        {"page with a next cursor", j(R"({"items":[{"id":"a","type":"message"}],"nextCursor":"c1"})"), true, 1, false,
         "c1"},
        {"page without next cursor ends paging", j(R"({"items":[{"id":"a","type":"message"}]})"), true, 1, false,
         std::nullopt},
        {"empty page ends paging quietly", j(R"({"items":[],"nextCursor":"c1"})"), true, 0, false, std::nullopt},
        {"unreadable result", j(R"({"items":{}})"), true, 0, true, std::nullopt},
        {"failed request", std::nullopt, true, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        FakeServer server{c.answer, {}};
        Transcript t;
        // The request is built from this snapshot: "s1" and "c0" come back in the parameters
        // compared below.
        t.load_snapshot(with_cursor());
        auto [tx, rx] = rt::channel<older_history::Event>(4);
        older_history::OlderHistory state{tx, false};
        rt::InFlight in_flight;
        older_history::ViewState view{true, 10, true, false};
        ASSERT_TRUE(older_history::load_older_history_page(state, t, view, io.get_executor(), server.fn(), in_flight));
        // The io_context has not run yet, so the first request is still open and the second call
        // is refused. The count of one recorded request after io.run() confirms that the refusal
        // sent nothing.
        EXPECT_FALSE(older_history::load_older_history_page(state, t, view, io.get_executor(), server.fn(), in_flight))
            << "one request at a time";
        // Returns once the io_context has no work left, so the event is already in the channel and
        // try_recv() needs no waiting.
        io.run();
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0].first, "session/history/list");
        EXPECT_EQ(server.requests[0].second,
                  j(R"({"sessionId":"s1","page":{"cursor":"c0","limit":200,"direction":"backward"}})"));
        auto event = rx.try_recv();
        ASSERT_TRUE(event) << c.name;
        // The coroutine has finished, yet the count is still 1. It falls to 0 when the event is
        // applied, so a page waiting in the channel counts as in flight.
        EXPECT_EQ(in_flight.count(), 1u);
        auto applied = older_history::apply_event(state, t, std::move(*event));
        EXPECT_EQ(in_flight.count(), 0u);
        EXPECT_FALSE(state.loading);
        EXPECT_EQ(applied.result, (transcript::PrependResult{c.accepted, c.added})) << c.name;
        EXPECT_EQ(applied.show_failure, c.failure_notice) << c.name;
        EXPECT_EQ(t.cursor() ? std::optional(t.cursor()->cursor) : std::nullopt, c.cursor_after) << c.name;
        // With paging ended nothing more is asked for.
        if (!c.cursor_after) {
            // Loading is over and the view is the one that allowed the first request, so the
            // missing cursor is what refuses this one.
            EXPECT_FALSE(older_history::load_older_history_page(state, t, view, io.get_executor(), server.fn(), in_flight));
        }
    }
}

TEST(OlderHistory, StalePageAndConditionsThatHoldBack) {
    asio::io_context io;
    FakeServer server{j(R"({"items":[{"id":"a","type":"message"}]})"), {}};
    Transcript t;
    t.load_snapshot(with_cursor());
    auto [tx, rx] = rt::channel<older_history::Event>(4);
    older_history::OlderHistory state{tx, false};
    rt::InFlight in_flight;
    // Each view differs in one value from {true, 10, true, false}, the view that does start a
    // request further down, so each refusal has a single cause.
    const older_history::ViewState held_back[] = {
        {false, 10, true, false}, {true, 65535, true, false}, {true, 10, false, false}, {true, 10, true, true}};
    for (const auto& view : held_back) {
        EXPECT_FALSE(older_history::load_older_history_page(state, t, view, io.get_executor(), server.fn(), in_flight));
    }
    // No snapshot was loaded into this transcript, so it has no cursor to page from.
    Transcript no_cursor;
    EXPECT_FALSE(older_history::load_older_history_page(state, no_cursor, {true, 10, true, false}, io.get_executor(),
                                                        server.fn(), in_flight));

    // The refusals above must leave the state as it was, or this request could not start.
    ASSERT_TRUE(older_history::load_older_history_page(state, t, {true, 10, true, false}, io.get_executor(), server.fn(),
                                                       in_flight));
    io.run();
    auto s = with_cursor();
    // The open request was made with "c0". With "fresh" in its place the page that arrives no
    // longer fits the transcript.
    s.history_before_cursor = "fresh";
    t.load_snapshot(s);  // a reload replaced the cursor while the page was on its way
    auto applied = older_history::apply_event(state, t, std::move(*rx.try_recv()));
    // A stale page is dropped without a failure notice but still ends the loading state. Of the
    // two candidates, "x" from the reload is held and "a" from the page is not.
    EXPECT_FALSE(applied.result.accepted);
    EXPECT_FALSE(applied.show_failure);
    EXPECT_FALSE(state.loading);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.cursor()->cursor, "fresh");
}

TEST(TurnSummary, CollectsATurnAndSendsItsNarration) {
    // The notifications are replayed in order as pairs of kind and parameters. The expected value
    // is the whole parameter object of the summary request.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Json>> notifications;
        Json expected;
    };
    // In the first case "Hel", "lo" and "!" add up to "Hello!". In the second the two text parts
    // are joined with a blank line, and the later user message, "u2", gives the messageId.
    const Case cases[] = {
        {"streamed answer",
         {{"added", j(R"({"entry":{"id":"u1","type":"message","role":"user"}})")},
          {"added", j(R"({"entry":{"id":"a","type":"message","role":"assistant","content":[{"type":"text","text":"Hel"}]}})")},
          {"updated", j(R"({"entryId":"a","patch":[{"op":"append","path":"/content/0/text","value":"lo"},
                                                  {"op":"append","path":"/content/0/text","value":"!"}]})")}},
         j(R"({"sessionId":"s1","userMessage":"","assistantText":"Hello!","error":null,"messageId":"u1"})")},
        {"two text items and two user messages",
         {{"added", j(R"({"entry":{"id":"u1","type":"message","role":"user"}})")},
          {"added", j(R"({"entry":{"id":"u2","type":"message","role":"user"}})")},
          {"added", j(R"({"entry":{"id":"a","type":"message","role":"assistant",
                                   "content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]}})")}},
         j(R"({"sessionId":"s1","userMessage":"","assistantText":"A\n\nB","error":null,"messageId":"u2"})")},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        FakeServer server{j(R"({"summary":"did things"})"), {}};
        auto [tx, rx] = rt::channel<turn_summary::Event>(4);
        turn_summary::Narrator n;
        n.sender = tx;
        Transcript t;
        turn_summary::on_turn_start(n, true, "");
        for (const auto& [kind, params] : c.notifications) {
            // Compared as a string_view because == on two const char pointers would compare
            // addresses.
            if (std::string_view(kind) == "added") {
                t.add(params);
                turn_summary::track_narrator_added(n, params);
            } else {
                // The transcript is patched first, since the narrator is handed the transcript
                // along with the patch and should find the updated entry there.
                t.update(params);
                turn_summary::track_narrator_updated(n, t, params);
            }
        }
        ASSERT_TRUE(turn_summary::on_turn_end(n, true, std::string("s1"), io.get_executor(), server.fn()));
        EXPECT_EQ(n.state, turn_summary::NarratorState::Summarizing);
        io.run();
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0].first, "narration/summarize");
        EXPECT_EQ(server.requests[0].second, c.expected) << c.name;
        // Applying the event is what takes the narrator from Summarizing back to Idle, after which
        // cancel() finds nothing to stop and returns false.
        turn_summary::apply_event(n, std::move(*rx.try_recv()));
        EXPECT_EQ(n.state, turn_summary::NarratorState::Idle);
        EXPECT_FALSE(turn_summary::cancel(n));
    }
}

TEST(TurnSummary, ErrorsSettingOffAndCancel) {
    struct Case {
        const char* params;
        bool queue_empty;
        std::string message;
        bool retries;
    };
    // A retry needs both the code "incomplete_stream" and an empty queue. The message falls back
    // to the code when the error has none, as with "boom", and is empty when the turn has no error
    // object.
    const Case cases[] = {
        {R"({"turn":{"error":{"code":"incomplete_stream","message":"cut"}}})", true, "cut", true},
        {R"({"turn":{"error":{"code":"incomplete_stream","message":"cut"}}})", false, "cut", false},
        {R"({"turn":{"error":{"code":"boom"}}})", true, "boom", false},
        {R"({"turn":{"status":"failed"}})", true, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turn_summary::turn_error_message(j(c.params)), c.message) << c.params;
        EXPECT_EQ(turn_summary::retries_incomplete_stream(j(c.params), c.queue_empty), c.retries) << c.params;
    }

    asio::io_context io;
    FakeServer server{j(R"({"summary":"x"})"), {}};
    auto [tx, rx] = rt::channel<turn_summary::Event>(4);
    turn_summary::Narrator n;
    n.sender = tx;
    turn_summary::on_turn_start(n, false, "");
    // Three refusals follow, each with one cause: narration switched off at the start of the turn,
    // no session id at its end, and a turn that was cancelled. A new on_turn_start precedes each
    // one.
    EXPECT_FALSE(turn_summary::on_turn_end(n, true, std::string("s1"), io.get_executor(), server.fn()));
    turn_summary::on_turn_start(n, true, "");
    EXPECT_FALSE(turn_summary::on_turn_end(n, true, std::nullopt, io.get_executor(), server.fn()));
    turn_summary::on_turn_start(n, true, "");
    turn_summary::on_turn_cancel(n);
    EXPECT_FALSE(turn_summary::on_turn_end(n, true, std::string("s1"), io.get_executor(), server.fn()));

    // A narration stopped before it runs sends nothing and reports nothing.
    turn_summary::on_turn_start(n, true, "");
    ASSERT_TRUE(turn_summary::on_turn_end(n, true, std::string("s1"), io.get_executor(), server.fn()));
    // The narration has been started but the io_context has not run, so the first cancel() has
    // something to stop and the second does not.
    EXPECT_TRUE(turn_summary::cancel(n));
    EXPECT_FALSE(turn_summary::cancel(n));
    io.run();
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace qarv
