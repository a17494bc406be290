// The notification dispatcher: gating and the session filter, turn ends,
// statistics, the loading label and the todo hook.
#include <gtest/gtest.h>

#include <functional>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "loop_harness.hpp"
#include "approval/approval.hpp"
#include "event_loop/overlays.hpp"
#include "question_app/question_app.hpp"
#include "event_loop/view.hpp"
#include "event_loop/todo_tracker.hpp"
#include "mcp/mcp_oauth.hpp"
#include "subagents/subagents.hpp"

namespace qarv::event_loop::testing {
namespace {

using app::Status;
using Kind = app::Status::Kind;

// An idle App in session s-1, next to a client whose outgoing messages land in a queue in memory.
// Tests pass a notification to apply and then read the effect from the App or the client.
struct Wired {
    rt::Receiver<server::process::WriterItem> written;
    std::shared_ptr<server::process::Client> client;
    app::App app;

    Wired() {
        // Unbounded, so a handler that writes a message cannot find the queue full.
        auto [tx, rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::move(rx);
        // The last argument is an empty sender, because notifications reach the handler through
        // apply and not through the client.
        client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(), tx,
                                                           rt::Sender<Notification>());
        // Written to the field directly, which leaves out the work set_session_id does when a
        // session changes.
        app.session.id = "s-1";
        app.set_status(Status::idle());
    }
    bool apply(const std::string& method, const Json& params) {
        // True means the handler returned nothing. A notification that is gated or filtered out
        // gives true as well, so a test has to look at the App to learn whether it took effect.
        return !event_handler::apply_notification(app, *client, Notification{method, params}).has_value();
    }
    bool apply(const std::string& method, const char* params) { return apply(method, Json::parse(params)); }
    // The methods written to the app-server, in order.
    std::vector<std::string> wire() {
        std::vector<std::string> methods;
        while (auto item = written.try_recv()) {
            if (!*item) continue;
            methods.push_back(Json::parse(**item).value("method", ""));
        }
        return methods;
    }
};

// Busy needs a start time, so it leaves the switch and is built from the current clock. Without a
// default branch, compilers can warn when a new kind is not handled.
Status status_of(Kind kind) {
    switch (kind) {
        case Kind::Starting:
            return Status::starting();
        case Kind::Halted:
            return Status::halted();
        case Kind::Idle:
            return Status::idle();
        case Kind::Busy:
            break;
    }
    return Status::busy(app::Clock::now());
}

// Runs six methods in three statuses with three session ids, 54 combinations, each on a fresh
// Wired. History entries and turn starts take effect while idle but not while starting or halted,
// and are ignored when they name another session; an absent id counts as the current one.
// Warnings, callbacks and title updates pass whatever the status or id, so a question asked during
// startup is not lost.
TEST(Dispatcher, GateAndSessionFilter) {
    struct Method {
        const char* name;
        const char* method;
        const char* params;
        // Whether it takes effect while starting, halted, idle.
        bool applies[3];
        // Whether a sessionId other than the current s-1 makes the method have no effect.
        bool session_scoped;
        // Tells from the App whether the method worked, as the result of apply does not.
        std::function<bool(const app::App&)> took_effect;
    };
    const Method methods[] = {
        {"warning", "warning", R"({"warning":{"message":"slow"}})", {true, true, true}, false,
         [](const app::App& a) { return a.overlays->toasts.toasts().size() == 1; }},
        {"approval callback", "callback/call", R"({"callback":{"callbackId":"cb","detail":{"kind":"approval"}}})",
         {true, true, true}, false, [](const app::App& a) { return a.approval->pending.size() + (a.approval->current ? 1 : 0) == 1; }},
        {"question callback", "callback/call",
         R"({"callback":{"callbackId":"cb","detail":{"kind":"user_input","request":{"questions":[
             {"question":"Q","options":[{"label":"A"}]}]}}}})",
         {true, true, true}, false, [](const app::App& a) { return a.question->pending || a.question->open; }},
        {"titled session update", "session/updated", R"({"patch":[{"op":"replace","path":"/title","value":"Refactor"}]})",
         {true, true, true}, false, [](const app::App& a) { return a.notifier.default_title == "Refactor"; }},
        {"entry added", "history/entryAdded",
         R"({"entry":{"id":"e1","type":"message","role":"assistant","content":[{"type":"text","text":"hi"}]}})",
         {false, false, true}, true, [](const app::App& a) { return a.view->transcript.contains("e1"); }},
        {"turn started", "turn/started", R"({"turn":{"id":"t1"}})", {false, false, true}, true,
         [](const app::App& a) { return a.session.status.is_busy() && a.session.current_turn_id == "t1"; }},
    };
    // In the order of the columns of applies, since the index s is used for both.
    const Kind statuses[] = {Kind::Starting, Kind::Halted, Kind::Idle};
    const char* session_ids[] = {nullptr, "s-1", "other"};
    for (const auto& m : methods) {
        for (std::size_t s = 0; s < 3; ++s) {
            for (const char* sid : session_ids) {
                SCOPED_TRACE(std::string(m.name) + " / status " + std::to_string(s) + " / sessionId " +
                             (sid ? sid : "absent"));
                Wired w;
                // Set on the field and not through set_status, so nothing else in the App changes
                // before the notification arrives.
                w.app.session.status = status_of(statuses[s]);
                Json params = Json::parse(m.params);
                if (sid) params["sessionId"] = sid;
                EXPECT_TRUE(w.apply(m.method, params));
                // An added entry for session "other" while idle has applies[2] true but is
                // foreign, so no effect is expected. A warning with the same id is not session
                // scoped and still applies.
                const bool foreign = m.session_scoped && sid && std::string(sid) == "other";
                EXPECT_EQ(m.took_effect(w.app), m.applies[s] && !foreign);
            }
        }
    }
}

TEST(Dispatcher, CompactionAndClearFollowTheNewSessionWhateverTheirSessionId) {
    Wired w;
    w.app.session.compacting = true;
    // The id is that of the new session, so filtering on it would drop the very message that
    // announces the change.
    EXPECT_TRUE(w.apply("session/compacted", R"({"sessionId":"s-2"})"));
    EXPECT_EQ(w.app.session.id, std::optional<std::string>("s-2"));
    EXPECT_FALSE(w.app.session.compacting);

    w.app.session.compacting = true;
    EXPECT_TRUE(w.apply("session/compacted", R"({"sessionId":""})"));
    EXPECT_EQ(w.app.session.id, std::optional<std::string>("s-2")) << "no usable id: only compaction ends";
    EXPECT_FALSE(w.app.session.compacting);

    // The id inside the state decides: s-3 is taken although sessionId says otherwise, and the
    // client's connection must follow, as it keeps an active session of its own.
    EXPECT_TRUE(w.apply("session/contextCleared",
                        R"({"sessionId":"other","state":{"eventId":1,"session":{"id":"s-3"},"childSessions":[]}})"));
    EXPECT_EQ(w.app.session.id, std::optional<std::string>("s-3"));
    EXPECT_EQ(w.client->connection()->active_session(), std::optional<std::string>("s-3"));
    // The session is a string instead of an object, so no id can be read from it; the notification
    // is still accepted and the session stays s-3.
    EXPECT_TRUE(w.apply("session/contextCleared", R"({"state":{"session":"broken"}})"));
    EXPECT_EQ(w.app.session.id, std::optional<std::string>("s-3"));
}

TEST(Dispatcher, TurnCompleted) {
    // Follows the error text only when the turn can be retried; "Turn failed" stands without it.
    const std::string hint = "\n\nRun /retry [additional instructions] to continue the interrupted response.";
    struct Case {
        const char* name;
        const char* account;
        const char* turn;
        // Unset when the turn adds nothing to the transcript, as after a normal completion.
        std::optional<std::string> entry_text;
        bool retryable;
    };
    // In these rows a failure with an error code can be retried, and one without an error cannot.
    // For a rate limit the server's own message is replaced by a fixed text, and the account's
    // rateLimitAction decides whether the upgrade offer is part of it. A backend error shows its
    // message as it came.
    const Case cases[] = {
        {"rate limit with an upgrade offer", R"({"rateLimitAction":"upgrade"})",
         R"({"status":"failed","error":{"code":"rate_limit","message":"slow down"}})",
         "Rate limits exceeded. Please wait a moment before trying again, or upgrade to Pro for higher rate limits "
         "and uninterrupted access." + hint,
         true},
        {"rate limit without one", R"({"rateLimitAction":null})",
         R"({"status":"failed","error":{"code":"rate_limit"}})",
         "Rate limits exceeded. Please wait a moment before trying again." + hint, true},
        {"backend error", "{}", R"({"status":"failed","error":{"code":"backend_error","message":"upstream 502"}})",
         "upstream 502" + hint, true},
        {"failed without an error", "{}", R"({"status":"failed"})", "Turn failed", false},
        {"completed", "{}", R"({"status":"completed"})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wired w;
        w.app.account = Json::parse(c.account);
        w.app.set_status(Status::busy(app::Clock::now()));
        w.app.session.current_turn_id = "t1";
        // An offer left by an earlier retry, so that it can be seen whether the end of the turn
        // extends it or cancels it.
        w.app.retry.presentation = commands::retry::RetryPresentation{{"rs-earlier"}, std::nullopt, false};
        // With the notifier enabled and the terminal out of focus, the end of a turn is expected
        // to ask for the bell, whether it failed or completed.
        w.app.notifier.enabled = true;
        w.app.notifier.focused = false;
        Json params = Json::parse(R"({"sessionId":"s-1"})");
        params["turn"] = Json::parse(c.turn);
        EXPECT_TRUE(w.apply("turn/completed", params));

        EXPECT_EQ(w.app.session.status.kind(), Kind::Idle);
        EXPECT_FALSE(w.app.session.current_turn_id);
        EXPECT_EQ(w.app.session.last_turn_retryable, c.retryable);
        EXPECT_TRUE(w.app.notifier.bell_pending);
        EXPECT_EQ(w.app.notifier.attention, terminal_notifier::Attention::TaskComplete);
        // A completed turn has no entry to compare, and the earlier offer must be gone too, as
        // there is nothing left to retry.
        if (!c.entry_text) {
            EXPECT_EQ(w.app.view->transcript.size(), 0u);
            EXPECT_FALSE(w.app.retry.presentation);
            continue;
        }
        ASSERT_EQ(w.app.view->transcript.size(), 1u);
        const Json raw = w.app.view->transcript.entries()[0].raw().json();
        EXPECT_EQ(raw["role"], "command_error");
        EXPECT_EQ(raw["content"][0]["text"], *c.entry_text);
        if (c.retryable) {
            // The offer is extended, not replaced: rs-earlier stays first and the id of the new
            // error entry follows.
            ASSERT_TRUE(w.app.retry.presentation);
            EXPECT_EQ(w.app.retry.presentation->local_ids,
                      (std::vector<std::string>{"rs-earlier", raw["id"].get<std::string>()}))
                << "the offer names the entry";
        } else {
            EXPECT_FALSE(w.app.retry.presentation) << "a turn that cannot be retried cancels the offer";
        }
    }
}

TEST(Dispatcher, InterruptedTurnClosesTheToolGroup) {
    Wired w;
    w.app.set_status(Status::busy(app::Clock::now()));
    // Two read calls in a row leave a group open at the end of the transcript. The interruption
    // has to close it, so that a tool call of a later turn does not join it.
    for (const char* id : {"fx1", "fx2"}) {
        Json params = Json::parse(
            R"({"entry":{"type":"effect","detail":{"kind":"read","toolName":"read"},"state":{"status":"completed"}}})");
        params["entry"]["id"] = id;
        ASSERT_TRUE(w.apply("history/entryAdded", params));
    }
    // Checked before the interruption as well, or the false below could simply mean that no group
    // had ever been open.
    ASSERT_TRUE(w.app.view->transcript.last_added_groups());
    EXPECT_TRUE(w.apply("turn/completed", R"({"turn":{"status":"interrupted"}})"));
    EXPECT_FALSE(w.app.view->transcript.last_added_groups());
    EXPECT_EQ(w.app.session.status.kind(), Kind::Idle);
}

TEST(Dispatcher, StatisticsAndTheContextGauge) {
    struct Case {
        const char* name;
        const char* params;
        std::uint64_t tokens, window;
        app::Stats stats;
    };
    // The cost prices uncached prompt, cached prompt and completion separately, per million
    // tokens. In the first row 2,000,000 prompt tokens less 1,000,000 cached leave one million at
    // 3, to which come one million cached at 0.5 and one million output at 15, 18.5 in all. The
    // last-turn total there is 7 + 5 = 12.
    const Case cases[] = {
        {"whole counts and prices",
         R"({"contextWindow":1000,"stats":{"contextTokens":40,"steps":3,"sessionPromptTokens":2000000,
             "sessionCompletionTokens":1000000,"sessionCachedTokens":1000000,"lastTurnPromptTokens":7,
             "lastTurnCompletionTokens":5,"lastTurnCachedTokens":2,"inputPricePerMillion":3,
             "outputPricePerMillion":15,"cachedInputPricePerMillion":0.5}})",
         40, 1000, {3, 2000000, 1000000, 1000000, 12, 2, 3.0 + 0.5 + 15.0}},
        {"a float and a negative count are absent", R"({"contextWindow":-1,"stats":{"contextTokens":12.5,"steps":-2}})",
         0, 0, {}},
        {"cached above prompt costs nothing uncached",
         R"({"stats":{"sessionPromptTokens":10,"sessionCachedTokens":1000000,"inputPricePerMillion":3,
             "cachedInputPricePerMillion":1}})",
         0, 0, {0, 10, 0, 1000000, 0, 0, 1.0}},
        {"cached price falls back to the input price",
         R"({"stats":{"sessionPromptTokens":1000000,"sessionCachedTokens":1000000,"inputPricePerMillion":2,
             "cachedInputPricePerMillion":"cheap"}})",
         0, 0, {0, 1000000, 0, 1000000, 0, 0, 2.0}},
        {"last-turn sum saturates",
         R"({"stats":{"lastTurnPromptTokens":18446744073709551615,"lastTurnCompletionTokens":5}})", 0, 0,
         {0, 0, 0, 0, 18446744073709551615u, 0, 0.0}},
        {"stats not an object", R"({"stats":[1,2]})", 0, 0, {}},
    };
    // Values that cannot be used do not fail the notification. A negative or fractional count
    // reads as 0, and a cached price that is not a number gives way to the input price, so one
    // million cached tokens cost 2. With 10 prompt tokens and 1,000,000 cached the uncached part
    // stops at 0 instead of wrapping, which leaves 1.0 for the cached ones. Likewise, adding 5 to
    // the largest 64-bit count stays at that count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wired w;
        // A leftover value shows that an update replaces the statistics as a whole: rows that give
        // no steps expect 0, not 99.
        w.app.stats.steps = 99;
        EXPECT_TRUE(w.apply("session/statsUpdated", c.params));
        EXPECT_EQ(w.app.context_tokens, c.tokens);
        EXPECT_EQ(w.app.context_window, c.window);
        // The context count is kept in a second place for the subagents, and the two must agree.
        EXPECT_EQ(w.app.subagents->main_context_tokens, c.tokens);
        EXPECT_DOUBLE_EQ(w.app.stats.session_cost, c.stats.session_cost);
        // The cost is a floating-point sum and was compared with a tolerance above. With the
        // expected cost copied in, the counts can be compared exactly, all at once.
        app::Stats counts = w.app.stats;
        counts.session_cost = c.stats.session_cost;
        EXPECT_EQ(counts, c.stats);
    }
}

TEST(Dispatcher, LoadingLabel) {
    // Not part of the table: after the loop it serves as the call that is still live when another
    // one finishes.
    const char* running_search =
        R"({"id":"fx","type":"effect","detail":{"kind":"web_search","toolName":"connector_web_search.web_search"},
            "generationStatus":"in_progress","state":{"status":"running"}})";
    struct Case {
        const char* name;
        const char* method;
        const char* params;
        const char* label;  // the label after, from "Before"
    };
    // The label follows the latest activity. Reasoning, a starting hook and a running tool with a
    // status text set their own, and the end of a hook or of the last live tool goes back to
    // Generating. A notice of another kind leaves "Before" alone. The message update counts as
    // activity even though its entry is not in the transcript.
    const Case cases[] = {
        {"reasoning", "history/entryAdded", R"({"entry":{"id":"r","type":"reasoning"}})", "Thinking"},
        {"named hook", "history/entryAdded",
         R"({"entry":{"id":"n","type":"notice","detail":{"kind":"hook_started","hookName":"lint"}}})",
         "Running hook lint"},
        {"unnamed hook", "history/entryAdded", R"({"entry":{"id":"n","type":"notice","detail":{"kind":"hook_started"}}})",
         "Running hook"},
        {"hook done", "history/entryAdded",
         R"({"entry":{"id":"n","type":"notice","detail":{"kind":"hook_completed"}}})", "Generating"},
        {"other notice", "history/entryAdded", R"({"entry":{"id":"n","type":"notice","detail":{"kind":"info"}}})",
         "Before"},
        {"running tool with a status text", "history/entryAdded",
         R"({"entry":{"id":"e","type":"effect","generationStatus":"in_progress",
             "detail":{"kind":"shell","display":{"statusText":"Running tests"}}}})",
         "Running tests"},
        {"running tool without one", "history/entryAdded",
         R"({"entry":{"id":"e","type":"effect","generationStatus":"in_progress","detail":{"kind":"shell"}}})", ""},
        {"finished tool, none live", "history/entryAdded",
         R"({"entry":{"id":"e","type":"effect","generationStatus":"completed","detail":{"kind":"shell"},
             "state":{"status":"completed"}}})",
         "Generating"},
        {"message update", "history/entryUpdated",
         R"({"entryId":"missing","patch":[{"op":"append","path":"/content/0/text","value":"x"}]})", "Generating"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wired w;
        w.app.set_status(Status::busy(app::Clock::now()));
        w.app.view->loading.set_label("Before");
        EXPECT_TRUE(w.apply(c.method, c.params));
        EXPECT_EQ(w.app.view->loading.label(), c.label);

        // The same notification on an idle App, where the label set by hand has to survive.
        Wired idle;
        idle.app.view->loading.set_label("Before");
        EXPECT_TRUE(idle.apply(c.method, c.params));
        EXPECT_EQ(idle.app.view->loading.label(), "Before") << "only a busy turn has a label";
    }

    // A finished tool call while another one still runs leaves the label alone.
    Wired w;
    w.app.set_status(Status::busy(app::Clock::now()));
    Json running = Json::parse(R"({"entry":{}})");
    running["entry"] = Json::parse(running_search);
    ASSERT_TRUE(w.apply("history/entryAdded", running));
    // Set after the search was added, because adding a running tool may change the label itself.
    w.app.view->loading.set_label("Searching");
    // This call is finished, but fx is still running; going back to Generating here would hide the
    // live search.
    EXPECT_TRUE(w.apply("history/entryAdded",
                        R"({"entry":{"id":"e2","type":"effect","generationStatus":"completed","detail":{"kind":"shell"},
                            "state":{"status":"completed"}}})"));
    EXPECT_EQ(w.app.view->loading.label(), "Searching");
}

TEST(Dispatcher, TodoEntriesReplaceTheListOthersLeaveIt) {
    Wired w;
    const char* added = R"({"entry":{"id":"todo-1","type":"effect","detail":{"kind":"todo"},
        "state":{"status":"completed","output":{"todos":[
          {"id":"1","content":"Plan","status":"completed"},{"id":"2","content":"Build","status":"pending"}]}}}})";
    ASSERT_TRUE(w.apply("history/entryAdded", added));
    ASSERT_EQ(w.app.todos->items.size(), 2u);

    // An update that makes the list unreadable keeps the last good one.
    ASSERT_TRUE(w.apply("history/entryUpdated",
                        R"({"entryId":"todo-1","patch":[{"op":"replace","path":"/state/output/todos/1/status",
                            "value":"blocked"}]})"));
    // The stored entry now holds a status the tracker cannot read, while the tracker keeps its
    // earlier two items. The next patch overwrites that status, which makes the entry readable
    // again.
    EXPECT_EQ(w.app.todos->items.size(), 2u);
    // The stored entry after the patch is what counts.
    ASSERT_TRUE(w.apply("history/entryUpdated",
                        R"({"entryId":"todo-1","patch":[{"op":"replace","path":"/state/output/todos/1/status",
                            "value":"in_progress"}]})"));
    // The patch carried nothing but a status. The text "Build" and the count of one done out of
    // two come from the stored entry.
    EXPECT_EQ(todo_tracker::summary_line(w.app.todos->items), std::optional<std::string>("▶ 1/2 · Build"));
    ASSERT_TRUE(w.apply("history/entryAdded", R"({"entry":{"id":"m","type":"message","role":"assistant"}})"));
    EXPECT_EQ(w.app.todos->items.size(), 2u);
}

TEST(Dispatcher, AuthorisationUrl) {
    struct Case {
        const char* url;
        bool screen_open;
        bool entry;
    };
    // With the screen closed the URL becomes a transcript entry, for the user to open by hand.
    // With it open the URL goes to the screen instead and the transcript stays empty, so it is not
    // shown twice. The scheme makes no difference to the entry.
    const Case cases[] = {
        {"https://plugin.example/authorize?x=1", false, true},
        {"javascript:alert(1)", false, true},  // shown, never opened
        {"https://plugin.example/authorize", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Wired w;
        w.app.mcp_oauth->open = c.screen_open;
        // Assigned as a value instead of being pasted into JSON text, so the URL needs no
        // escaping.
        Json params = Json::object();
        params["url"] = c.url;
        EXPECT_TRUE(w.apply("mcp_catalog/authUrl", params));
        EXPECT_EQ(w.app.view->transcript.size(), c.entry ? 1u : 0u);
        if (c.entry) {
            EXPECT_EQ(w.app.view->transcript.entries()[0].raw()["content"][0]["text"],
                      std::string("Open this URL in your browser:\n\n  ") + c.url);
        } else {
            EXPECT_EQ(w.app.mcp_oauth->url, std::optional<std::string>(c.url));
        }
    }
}

TEST(Dispatcher, SnapshotOfAnotherSessionSeedsTodosAndKeepsTheSession) {
    Wired w;
    // Gives the current session an entry of its own before the snapshot of the other one arrives.
    ASSERT_TRUE(w.apply("history/entryAdded", R"({"entry":{"id":"live","type":"message","role":"user"}})"));
    EXPECT_TRUE(w.apply("session/snapshot", R"({"state":{"eventId":4,"session":{"id":"s-old"},"childSessions":[],
        "history":[{"id":"t","type":"effect","detail":{"kind":"todo"},"state":{"status":"completed",
          "output":{"todos":[{"id":"1","content":"Old plan","status":"pending"}]}}}]}})"));
    ASSERT_EQ(w.app.todos->items.size(), 1u);
    EXPECT_EQ(w.app.todos->items[0].content, "Old plan");
    // Unlike session/contextCleared, this snapshot does not move the App to the session it names:
    // s-old is not taken over.
    EXPECT_EQ(w.app.session.id, std::optional<std::string>("s-1"));
}

}  // namespace
}  // namespace qarv::event_loop::testing
