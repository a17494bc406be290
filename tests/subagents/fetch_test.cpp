/*
 * Tests fetching a viewed child's history from end to end: the deadline that starts a fetch, the
 * requests it sends, the paging, and the event that brings the result into the transcript. Nothing
 * moves by itself, as the fixture holds the loop, the clock and the receiving ends of the
 * channels. A test goes through open, start_at_deadline and apply_served in that order. Beneath
 * these, pump runs the loop and answers written requests from histories, and serve repeats it
 * until a child event arrives. Most tests end by comparing in_flight with its starting count,
 * which shows that a fetch gives back what it counted.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/compact_text.hpp"
#include "server/process.hpp"
#include "subagents/fetch.hpp"
#include "support/subagent_fixture.hpp"
#include "subagents/subagents.hpp"

namespace qarv::subagents {
namespace {

using server::process::Reply;
using server::process::RequestFailure;
using test::child_record;
using test::Json;
using test::message_entry;
using S = SessionStatus;
using Ids = std::vector<std::string>;

// An application viewing children, over a client whose requests a scripted
// app-server answers: each child has a history "h1".."hN" served as the
// app-server would (newest 20 for "session/read", pages of 500 older than
// the cursor for "session/history/list"), on a clock the test moves.
class SubagentsFetchTest : public ::testing::Test {
protected:
    // The fixture keeps the receivers, so requests land in written and child events in events,
    // where the helpers pick them up. The clock reads now through this, so assigning the member
    // moves the application's time. start_count is taken last, as the value a finished fetch must
    // return to.
    void SetUp() override {
        app.executor = io.get_executor();
        app.subagents->clock = [this] { return now; };
        auto [tx, rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::make_unique<rt::Receiver<server::process::WriterItem>>(std::move(rx));
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        notes = std::make_unique<rt::Receiver<server::process::Notification>>(std::move(nrx));
        client = std::make_shared<server::process::Client>(conn, tx, ntx);
        auto [etx, erx] = rt::channel<child::Event>(8);
        app.subagents->child_events = std::move(etx);
        events = std::make_unique<rt::Receiver<child::Event>>(std::move(erx));
        start_count = app.in_flight.count();
    }

    // Entries run from the oldest to the newest, with ids such as h1, h2, h3. Another prefix gives
    // a history that shares no id with the first.
    std::vector<Json> history_of(std::size_t n, const std::string& prefix = "h") {
        std::vector<Json> out;
        for (std::size_t i = 1; i <= n; ++i) out.push_back(message_entry(prefix + std::to_string(i)));
        return out;
    }

    // fail is asked before anything else, with the method and its parameters, so a test can refuse
    // one kind of request or count the calls. Both methods draw on the same history, which is why
    // a page continues where a read began.
    Reply answer(const Json& request) {
        const std::string method = request["method"];
        const Json& params = request["params"];
        if (fail && fail(method, params)) return tl::unexpected(RequestFailure::app_server_closed());
        // The map creates an empty history for a child that was given none, so the fetch of "d"
        // further down is answered with no entries instead of an error.
        const auto& h = histories[params["sessionId"].get<std::string>()];
        if (method == "session/read") {
            // The size is compared before subtracting, because an unsigned difference would wrap
            // around for a child with fewer than 20 entries.
            const std::size_t from = h.size() > 20 ? h.size() - 20 : 0;
            // The line reader keeps a state's history entries as their compact text.
            Json newest = Json::array();
            for (auto it = h.begin() + static_cast<long>(from); it != h.end(); ++it)
                newest.push_back(Json::binary(server::compact_text::CompactText(server::json::to_compact(*it))));
            return Json{{"state", {{"history", std::move(newest)}}}};
        }
        const std::string cursor = params["page"]["cursor"];
        // With the override set, a page is one entry named after its cursor, and it names the same
        // next cursor whatever was asked.
        if (next_cursor_override) return Json{{"items", Json::array({message_entry("x" + cursor)})}, {"nextCursor", *next_cursor_override}};
        // Finds the entry the cursor names; the page ends just before it, so that entry is not
        // sent twice. For 1100 entries and cursor h1081, end is 1080 and from is 580, so the page
        // holds h581 to h1080 and points on to h581. A cursor that is not found leaves end at the
        // size of the history.
        std::size_t end = 0;
        while (end < h.size() && h[end]["id"] != cursor) ++end;
        const std::size_t from = end > 500 ? end - 500 : 0;
        Json page{{"items", std::vector<Json>(h.begin() + static_cast<long>(from), h.begin() + static_cast<long>(end))}};
        // The page that reaches the oldest entry has no nextCursor, and this absence tells the
        // fetch to stop.
        if (from > 0) page["nextCursor"] = h[from]["id"];
        return page;
    }

    // One turn of the loop, then every written request answered; false
    // when nothing happened.
    bool pump() {
        // poll leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing more until it is restarted.
        io.restart();
        bool busy = io.poll() > 0;
        while (auto item = written->try_recv()) {
            // A writer item can come without a line; there is nothing to answer then.
            if (!*item) continue;
            const Json request = Json::parse(**item);
            requests.push_back(request);
            // The answer is matched to its request by id. It counts as activity even when poll ran
            // nothing, since it may have queued work that only another pump will run.
            conn->pending.complete(request["id"].get<std::uint64_t>(), answer(request));
            busy = true;
        }
        return busy;
    }

    // Runs the loop, answering requests, until a child event arrives; none
    // when everything went quiet first.
    std::optional<child::Event> serve() {
        // Three quiet pumps in a row are taken as the end, and any activity starts the count
        // again. A fetch that sends no event therefore ends in nullopt instead of a test that
        // hangs.
        for (int idle = 0; idle < 3;) {
            const bool busy = pump();
            if (auto ev = events->try_recv()) return std::move(*ev);
            idle = busy ? 0 : idle + 1;
        }
        return std::nullopt;
    }

    // The deadline passed: the fetch starts.
    void start_at_deadline() {
        // A failed ASSERT returns from this helper alone, so the calling test carries on after it.
        ASSERT_TRUE(app.subagents->refresh_deadline);
        // The clock is set to the deadline exactly, which lets a later deadline be checked as now
        // plus kRefreshDelay.
        now = *app.subagents->refresh_deadline;
        view::start_refresh(app, *client);
    }
    // The running fetch is served and its event applied.
    void apply_served() {
        auto ev = serve();
        ASSERT_TRUE(ev);
        view::apply_event(app, std::move(*ev));
    }
    void run_refresh() {
        start_at_deadline();
        apply_served();
    }

    // A child has to be known before it can be selected. An id that is not among the children is
    // appended as an idle record and the whole list is seeded again, so those already there are
    // kept. For the child already viewed the seeding is left out.
    void open(const std::string& id) {
        if (!app.subagents->viewed_child() || app.subagents->viewed != id) {
            std::vector<PublicChildSession> children = app.subagents->children;
            if (std::none_of(children.begin(), children.end(), [&](const auto& c) { return c.id == id; }))
                children.push_back(child_record(id, S::idle, static_cast<std::int64_t>(children.size())));
            app.subagents->seed_snapshot(children);
        }
        list::select(app, id);
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r["method"].get<std::string>());
        return out;
    }
    // Gives an empty list both for a child without a transcript and for an empty transcript; a
    // test that must tell them apart has to look at the transcripts itself.
    Ids shown(const std::string& id) {
        Ids out;
        const auto* t = app.subagents->transcripts.child(id);
        if (!t) return out;
        for (const auto& e : t->transcript.entries()) out.push_back(std::string(e.id()));
        return out;
    }

    // Declared before app, so it is destroyed after it and outlives the executor that app holds.
    asio::io_context io;
    app::App app;
    Instant now{};
    // Shared with client: the client's requests wait in its pending table, and pump completes them
    // there.
    std::shared_ptr<server::process::Connection> conn = std::make_shared<server::process::Connection>();
    std::unique_ptr<rt::Receiver<server::process::WriterItem>> written;
    std::unique_ptr<rt::Receiver<server::process::Notification>> notes;
    std::unique_ptr<rt::Receiver<child::Event>> events;
    std::shared_ptr<server::process::Client> client;
    std::map<std::string, std::vector<Json>> histories;
    // Returns true to have a request refused. While it is empty, nothing is refused.
    std::function<bool(const std::string&, const Json&)> fail;
    std::optional<std::string> next_cursor_override;
    std::vector<Json> requests;
    std::size_t start_count = 0;
};

// Nineteen is one below the read's limit of 20, so the read itself shows that nothing older exists
// and no page is requested.
TEST_F(SubagentsFetchTest, NineteenEntriesAreOneReadAndComplete) {
    histories["c"] = history_of(19);
    open("c");
    run_refresh();
    EXPECT_EQ(methods(), (std::vector<std::string>{"session/read"}));
    EXPECT_EQ(requests[0]["params"], Json::parse(R"({"sessionId":"c","history":{"cursor":null,"limit":20,
        "direction":"backward"},"turns":null})"));
    EXPECT_EQ(shown("c").size(), 19u);
    EXPECT_TRUE(app.subagents->transcripts.child("c")->has_full_history);
    EXPECT_FALSE(app.subagents->fetching);
    EXPECT_FALSE(app.subagents->refresh_deadline);
    EXPECT_EQ(app.in_flight.count(), start_count);
}

// The read gives h1081 to h1100, then the pages give h581 to h1080, h81 to h580 and h1 to h80.
// They arrive newest first but must be shown oldest first; h581 at index 580 checks the seam
// between two pages.
TEST_F(SubagentsFetchTest, FirstFetchPagesInTheWholeHistoryOldestFirst) {
    histories["c"] = history_of(1100);
    open("c");
    run_refresh();
    ASSERT_EQ(methods(), (std::vector<std::string>{"session/read", "session/history/list", "session/history/list",
                                                   "session/history/list"}));
    EXPECT_EQ(requests[1]["params"], Json::parse(R"({"sessionId":"c","page":{"cursor":"h1081","limit":500,
        "direction":"backward"}})"));
    EXPECT_EQ(requests[2]["params"]["page"]["cursor"], "h581");
    EXPECT_EQ(requests[3]["params"]["page"]["cursor"], "h81");
    const Ids ids = shown("c");
    ASSERT_EQ(ids.size(), 1100u);
    EXPECT_EQ(ids.front(), "h1");
    EXPECT_EQ(ids[580], "h581");
    EXPECT_EQ(ids.back(), "h1100");
    EXPECT_EQ(app.in_flight.count(), start_count);
}

TEST_F(SubagentsFetchTest, LaterFetchesJoinOrPageAgain) {
    histories["c"] = history_of(30);
    open("c");
    run_refresh();
    // Cleared between the fetches, so methods() lists the requests of the latest one alone.
    requests.clear();

    // The newest 20 overlap the stored history: one read, joined.
    histories["c"].push_back(message_entry("h31"));
    // The read now returns h12 to h31, of which h31 alone is new. The result has 31 entries, so
    // the older ones were kept although they were not read again.
    view::schedule_refresh(app);
    run_refresh();
    EXPECT_EQ(methods(), (std::vector<std::string>{"session/read"}));
    EXPECT_EQ(shown("c").size(), 31u);
    requests.clear();

    // No shared id: the whole history is paged in again.
    histories["c"] = history_of(25, "n");
    // The read gives n6 to n25 and one page adds n1 to n5. Nothing of the h entries may remain, as
    // the fetched history replaces the stored one instead of extending it.
    view::schedule_refresh(app);
    run_refresh();
    EXPECT_EQ(methods(), (std::vector<std::string>{"session/read", "session/history/list"}));
    EXPECT_EQ(shown("c"), [] {
        Ids want;
        for (int i = 1; i <= 25; ++i) want.push_back("n" + std::to_string(i));
        return want;
    }());
    requests.clear();

    // Leaving and coming back: the first fetch pages even though it overlaps.
    list::select(app, std::nullopt);
    open("c");
    run_refresh();
    EXPECT_EQ(methods(), (std::vector<std::string>{"session/read", "session/history/list"}));
    EXPECT_EQ(app.in_flight.count(), start_count);
}

// What a failure does depends on what is there already. A first fetch has nothing to keep, so the
// child becomes Failed and shows the closed text; after a successful load, a failure changes
// neither the entries nor the Loaded state.
TEST_F(SubagentsFetchTest, FailuresLeaveWhatIsShown) {
    histories["c"] = history_of(1100);
    // The first fetch fails: a closed child.
    fail = [](const std::string& method, const Json&) { return method == "session/read"; };
    open("c");
    run_refresh();
    EXPECT_EQ(app.subagents->transcripts.child("c")->load_state, child::LoadState::Failed);
    EXPECT_EQ(app.subagents->transcripts.child("c")->placeholder(), child::kClosedText);

    // A page failing after earlier pages: nothing gathered is applied.
    histories["c"] = history_of(19);
    fail = nullptr;
    view::schedule_refresh(app);
    run_refresh();
    ASSERT_EQ(shown("c").size(), 19u);
    histories["c"] = history_of(1100, "n");
    int pages = 0;
    // The counter goes up for list requests alone, because the comparison before it
    // short-circuits. The read and the first page succeed and the second page is refused; the
    // count staying at 2 shows that the third is not requested.
    fail = [&](const std::string& method, const Json&) { return method == "session/history/list" && ++pages == 2; };
    view::schedule_refresh(app);
    run_refresh();
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(shown("c").size(), 19u);
    EXPECT_EQ(app.subagents->transcripts.child("c")->load_state, child::LoadState::Loaded);
    EXPECT_EQ(app.in_flight.count(), start_count);
}

// Twenty entries fill the read's limit, so a page before h1 is requested. It names h1 as the next
// cursor, and following that would fetch the same page without end; the fetch stops and counts the
// history as full. The 20 entries read and the one from the page make 21.
TEST_F(SubagentsFetchTest, ARepeatedCursorEndsPaging) {
    histories["c"] = history_of(20);
    next_cursor_override = "h1";  // names the cursor already asked for
    open("c");
    run_refresh();
    EXPECT_EQ(methods(), (std::vector<std::string>{"session/read", "session/history/list"}));
    const Ids ids = shown("c");
    ASSERT_EQ(ids.size(), 21u);
    EXPECT_EQ(ids.front(), "xh1");
    EXPECT_TRUE(app.subagents->transcripts.child("c")->has_full_history);
    EXPECT_FALSE(app.subagents->fetching);
    EXPECT_EQ(app.in_flight.count(), start_count);
}

TEST_F(SubagentsFetchTest, RequestsAreCoalescedOneFetchAtATime) {
    histories["c"] = history_of(3);
    open("c");
    const Instant first = *app.subagents->refresh_deadline;
    // Two updates for the viewed child within 50 ms.
    view::schedule_refresh(app);
    view::schedule_refresh(app);
    // Further requests leave the deadline where it was. If they pushed it back, a steady run of
    // updates could hold the fetch off for good.
    EXPECT_EQ(app.subagents->refresh_deadline, first);
    run_refresh();
    EXPECT_EQ(methods().size(), 1u);
    // One more fetch 50 ms after the first was applied.
    ASSERT_TRUE(app.subagents->refresh_deadline);
    // now still stands at the first deadline, the moment the event was applied, so the delay is
    // counted from there and not from the two requests.
    EXPECT_EQ(*app.subagents->refresh_deadline, now + view::kRefreshDelay);
    run_refresh();
    EXPECT_EQ(methods().size(), 2u);
    // With no request left over, a finished fetch sets no new deadline, so a quiet child is not
    // read again and again.
    EXPECT_FALSE(app.subagents->refresh_deadline);
    EXPECT_FALSE(app.subagents->refresh_pending);

    // A request while a fetch runs waits for it.
    view::schedule_refresh(app);
    start_at_deadline();
    EXPECT_TRUE(app.subagents->fetching);
    view::schedule_refresh(app);
    // While a fetch runs, the request is kept as a flag without a deadline; applying the event
    // turns the flag into one.
    EXPECT_FALSE(app.subagents->refresh_deadline);
    EXPECT_TRUE(app.subagents->refresh_pending);
    apply_served();
    EXPECT_EQ(app.subagents->refresh_deadline, now + view::kRefreshDelay);
    EXPECT_EQ(app.in_flight.count(), start_count);
}

TEST_F(SubagentsFetchTest, OnlyTheViewedChildIsFetched) {
    histories["c"] = history_of(3);
    app.subagents->seed_snapshot({child_record("c", S::idle), child_record("d", S::running, 1)});
    list::refresh(app);
    // Nothing is viewed: a schedule sets no deadline.
    view::schedule_refresh(app);
    EXPECT_FALSE(app.subagents->refresh_deadline);
    EXPECT_FALSE(app.subagents->refresh_pending);

    // Switching from c to d while c's fetch runs: c's result is dropped, d
    // is fetched 50 ms later.
    open("c");
    start_at_deadline();
    open("d");
    // The running fetch holds back the one for d as well, since there is one fetch at a time
    // whichever child it is for.
    EXPECT_FALSE(app.subagents->refresh_deadline);
    apply_served();
    // c has three entries to offer, so an empty list shows that its result was dropped.
    EXPECT_TRUE(shown("c").empty());
    ASSERT_TRUE(app.subagents->refresh_deadline);
    run_refresh();
    EXPECT_EQ(requests.back()["params"]["sessionId"], "d");
    EXPECT_EQ(app.in_flight.count(), start_count);
}

// The reset clears the view but leaves fetching set, because the fetch is still under way. Its
// late event clears the flag and must not bring the transcript back.
TEST_F(SubagentsFetchTest, ResetWhileAFetchRunsEndsIdle) {
    histories["c"] = history_of(3);
    open("c");
    start_at_deadline();
    view::reset_views(app);
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_TRUE(app.subagents->fetching);
    apply_served();
    EXPECT_FALSE(app.subagents->fetching);
    EXPECT_FALSE(app.subagents->refresh_deadline);
    EXPECT_TRUE(app.subagents->transcripts.child_transcripts.empty());
    EXPECT_EQ(app.in_flight.count(), start_count);
}

TEST_F(SubagentsFetchTest, NoSenderOrAClosedChannel) {
    histories["c"] = history_of(3);
    open("c");
    // Without a sender the deadline is moved on while a request is pending.
    auto sender = std::exchange(app.subagents->child_events, std::nullopt);
    app.subagents->refresh_pending = true;
    start_at_deadline();
    // start_at_deadline had moved now to the old deadline, so the new one lies a full delay later
    // and the waiting request is tried again.
    EXPECT_EQ(app.subagents->refresh_deadline, now + view::kRefreshDelay);
    EXPECT_FALSE(app.subagents->fetching);

    // A closed channel drops the event, and its count with it.
    app.subagents->child_events = std::move(sender);
    // Destroying the receiver is what closes the channel for the sender just put back.
    events.reset();
    start_at_deadline();
    EXPECT_EQ(app.in_flight.count(), start_count + 1);
    // serve would read from the receiver that is gone, so its rule of three quiet pumps is
    // repeated here without looking for an event.
    for (int idle = 0; idle < 3;) idle = pump() ? 0 : idle + 1;
    EXPECT_EQ(app.in_flight.count(), start_count);
}

// With false as the second argument paging is needed even though "a" is shared. With true, one
// shared id such as "b" is enough to do without it, while "z" matches nothing. An empty tail has
// nothing to page for.
TEST(SubagentsFetchRule, NeedsComplete) {
    // The middle entry has no id, so the comparison has to get past it to reach "b".
    const std::vector<Json> tail = {message_entry("a"), Json::object(), message_entry("b")};
    EXPECT_TRUE(fetch::needs_complete({"a"}, false, tail));
    EXPECT_FALSE(fetch::needs_complete({}, true, {}));
    EXPECT_TRUE(fetch::needs_complete({}, true, tail));
    EXPECT_FALSE(fetch::needs_complete({"b"}, true, tail));
    EXPECT_TRUE(fetch::needs_complete({"z"}, true, tail));
}

}  // namespace
}  // namespace qarv::subagents
