// Applying the start-up events: the ready event's steps, the attach note, the
// start-up telemetry and the halts.
#include <gtest/gtest.h>

#include <algorithm>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "loop_harness.hpp"
#include "support/temp_home.hpp"
#include "ui/theme/theme.hpp"
#include "event_loop/view.hpp"
#include "event_loop/todo_tracker.hpp"
#include "approval/approval.hpp"
#include "event_loop/overlays.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "message_queue/events.hpp"
#include "utils/startup_cache.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::event_loop::testing {
namespace {

using app::Status;
using Kind = app::Status::Kind;
using E = startup::StartupEvent;

// Fixture built fresh inside each test or case, so no app state carries over between them. It
// joins an app to a client whose outgoing lines land in a channel the test reads, and it calls the
// event handlers directly without running a loop. Members are constructed in declaration order, so
// the temporary home exists before the app and outlasts it.
struct Startup {
    test::TempHome home;  // the ready event rewrites the start-up cache
    rt::Receiver<server::process::WriterItem> written;
    std::shared_ptr<server::process::Client> client;
    rt::Sender<config_fields::Loaded> config_tx;
    rt::Receiver<telemetry::TelemetryEvent> telemetry;
    app::App app;

    Startup() {
        // The receiving end is moved into the fixture, while the client gets the sender. Anything
        // the handlers send through the client therefore stays in `written` until `wire()`
        // collects it.
        auto [tx, rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::move(rx);
        client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(), tx,
                                                           rt::Sender<Notification>());
        // The sender must sit in the app before an event is applied, otherwise `telemetry` would
        // have nothing to receive. Tests read it with `try_recv`, which returns empty at once when
        // nothing was sent.
        auto [ttx, trx] = rt::channel<telemetry::TelemetryEvent>(64);
        app.telemetry_tx = ttx;
        telemetry = std::move(trx);
    }
    bool apply(E event) { return event_handler::apply_startup_event(app, *client, config_tx, std::move(event)); }
    bool ready(std::unique_ptr<startup::Ready> r) { return apply(E{E::Ready{std::move(r)}}); }
    // Draining is destructive: a second call returns only lines sent since the first. An item can
    // itself be empty, so it is tested before `**item` is parsed as JSON.
    std::vector<Json> wire() {
        std::vector<Json> lines;
        while (auto item = written.try_recv())
            if (*item) lines.push_back(Json::parse(**item));
        return lines;
    }
    // Flattens each entry to "role: text" so that a whole transcript can be compared with a list
    // of strings. Only the first content block is read, and an entry with `content` must have at
    // least one block. An entry without `content` keeps its role and gets an empty text.
    std::vector<std::string> transcript_texts() const {
        std::vector<std::string> texts;
        for (const auto& e : app.view->transcript.entries()) {
            const Json raw = e.raw().json();
            texts.push_back(raw.value("role", "") + ": " +
                            (raw.contains("content") ? raw["content"][0].value("text", "") : std::string()));
        }
        return texts;
    }
};

// Builds the smallest ready payload these tests need: an empty history, an empty runtime config
// and a session with nothing but its id. Tests change single fields before passing it to
// `ready()`, which takes ownership.
std::unique_ptr<startup::Ready> ready_for(const char* session_id) {
    auto r = std::make_unique<startup::Ready>();
    r->state = Json::parse(R"({"eventId":1,"history":[],"childSessions":[]})");
    r->state["session"] = Json{{"id", session_id}};
    r->runtime = Json::parse(R"({"runtime":{"config":{}}})");
    // A theme test has to overwrite this value, as it is applied along with the rest of the
    // payload.
    r->startup_config.theme = "solarized-light";
    return r;
}

TEST(StartupApplication, ConfiguredThemeIsAppliedFromConfigAndReady) {
    for (bool from_ready : {false, true}) {
        SCOPED_TRACE(from_ready ? "ready" : "config");
        Startup s;
        // The active theme is global and survives the fixture. Without this reset the second pass
        // would start on the theme the first one set, and would succeed even if the ready event
        // applied nothing.
        ui::theme::set_active("ansi-dark");
        auto config = std::make_unique<utils::startup_cache::StartupConfig>();
        config->theme = "rose-pine-dawn";
        if (from_ready) {
            auto r = ready_for("s-1");
            // Replaces the theme that `ready_for` put in, so both passes expect the same result
            // from two different events.
            r->startup_config = *config;
            EXPECT_FALSE(s.ready(std::move(r)));
        } else {
            EXPECT_FALSE(s.apply(E{E::Config{std::move(config)}}));
        }
        EXPECT_EQ(ui::theme::registry::active_index(), *ui::theme::registry::index_of("rose-pine-dawn"));
        EXPECT_EQ(s.app.startup_config->theme, "rose-pine-dawn");
    }
    // Puts the global theme back so that later tests in the same process don't inherit the one
    // chosen here.
    ui::theme::set_active("ansi-dark");
}

TEST(StartupApplication, AttachNote) {
    struct Case {
        const char* name;
        startup::Attach attach;
        std::vector<std::string> transcript;
    };
    // Session ids are shortened to eight bytes for display, so "0123456789abcdef" shows as
    // "01234567", while "abc123" is already short enough. In "abcdefgé9" the letters a to g fill
    // seven bytes and é takes the eighth and ninth in UTF-8. Cutting after eight would split é, so
    // the whole id is expected instead.
    const Case cases[] = {
        {"fresh", {startup::Attach::Fresh{}}, {}},
        {"resumed", {startup::Attach::Resumed{"0123456789abcdef"}}, {"command_result: Resumed session `01234567`"}},
        {"resumed short id", {startup::Attach::Resumed{"abc123"}}, {"command_result: Resumed session `abc123`"}},
        {"resumed, eighth byte inside a character", {startup::Attach::Resumed{"abcdefgé9"}},
         {"command_result: Resumed session `abcdefgé9`"}},
        {"nothing to continue", {startup::Attach::NoPrevious{}}, {"command_result: No previous sessions found."}},
        {"resume failed", {startup::Attach::Failed{"session/resume failed: [not_found] no such session"}},
         {"command_error: session/resume failed: [not_found] no such session"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        // This version's What's new was already seen: only the attach note is added.
        s.home.write("cache.toml", "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                                   "seen_whats_new_version = \"2.26.0\"\n");
        auto r = ready_for("s-1");
        r->attach = c.attach;
        EXPECT_FALSE(s.ready(std::move(r)));
        // Comparing the full list also catches an unexpected extra note, which matters for the
        // fresh start, where the transcript must stay empty. A failed resume still ends in Idle:
        // it is reported in the transcript and does not halt the start.
        EXPECT_EQ(s.transcript_texts(), c.transcript);
        EXPECT_EQ(s.app.session.status.kind(), Kind::Idle);
    }
}

TEST(StartupApplication, TelemetryPropertiesOfAColdResumedStartWithATrustPrompt) {
    Startup s;
    s.app.trust_prompted = true;
    auto r = ready_for("s-1");
    r->attach = {startup::Attach::Resumed{"0123456789"}};
    r->cold_start = true;
    const auto start = app::Clock::now();
    // Both instants are passed in, so the duration is exactly 1234 ms however long the test takes
    // to run.
    Json props = event_handler::startup_properties(s.app, *r, start, start + std::chrono::milliseconds(1234));
    // The comparison is made on serialised text, which is stricter than comparing values: 1234.0
    // would not match 1234. It also fails on a missing or additional property, so a new property
    // has to be added here too.
    EXPECT_EQ(props.dump(), Json::parse(R"({"agent_ready_duration_ms":1234,"session_init_duration_ms":null,
        "has_initial_prompt":false,"teleport_on_start":false,"show_resume_picker":false,"is_resuming_session":true,
        "prompt_for_workspace_trust":true,"is_cold_start":true,"harness_selection_source":null})")
                            .dump());

    s.app.initial_prompt = "";
    r->config.harness_selection_source = "user";
    // Without a start instant the duration cannot be worked out, and the property becomes null
    // instead of 0. The prompt is now present but empty, which must count the same as having none.
    props = event_handler::startup_properties(s.app, *r, std::nullopt, start);
    EXPECT_TRUE(props["agent_ready_duration_ms"].is_null());
    EXPECT_FALSE(props["has_initial_prompt"].get<bool>()) << "an empty prompt is no prompt";
    EXPECT_EQ(props["harness_selection_source"], "user");
}

TEST(StartupApplication, TelemetrySentOnceWhenBothReadyAndFirstFrameHappened) {
    Startup s;
    const auto start = app::Clock::now();
    // Stored properties are the sign that the ready event has been applied. They are set by hand
    // here so that the flush can be tested without a ready payload.
    s.app.startup_telemetry = Json{{"is_cold_start", true}};
    // With the first frame missing, the flush must send nothing and also keep the stored
    // properties, because a later call still needs them.
    event_handler::flush_startup_telemetry(s.app, start, std::nullopt);
    EXPECT_FALSE(s.telemetry.try_recv()) << "no first frame yet";
    EXPECT_TRUE(s.app.startup_telemetry);

    event_handler::flush_startup_telemetry(s.app, start, start + std::chrono::milliseconds(42));
    auto event = s.telemetry.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "qarv.startup");
    // The frame duration is added to the stored properties at sending time: start plus 42 ms gives
    // 42. The expected text has its keys in alphabetical order, although `is_cold_start` was
    // stored first.
    EXPECT_EQ(Json(event->properties).dump(), R"({"first_frame_duration_ms":42,"is_cold_start":true})");

    // Repeats the successful call with the same instants. Storing new properties further down
    // makes sending possible again, so it is their presence, not a permanent flag, that limits
    // each set to one event.
    event_handler::flush_startup_telemetry(s.app, start, start + std::chrono::milliseconds(42));
    EXPECT_FALSE(s.telemetry.try_recv()) << "sent once";

    // The first frame before the process start instant counts as 0.
    s.app.startup_telemetry = Json::object();
    // A plain subtraction would give -5 here; the reported duration is clamped at zero.
    event_handler::flush_startup_telemetry(s.app, start, start - std::chrono::milliseconds(5));
    event = s.telemetry.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties["first_frame_duration_ms"], 0);
}

TEST(StartupApplication, UndecodableStateHaltsAndNothingLaterRuns) {
    Startup s;
    s.app.initial_prompt = "fix the build";
    auto r = ready_for("s-1");
    // An array in place of the state object makes decoding fail, which must stop the remaining
    // ready steps.
    r->state = Json::array();
    // This attach result normally adds a "No previous sessions found." note. Setting it gives the
    // empty transcript below a meaning: the note was due, and the halt came first.
    r->attach = {startup::Attach::NoPrevious{}};
    EXPECT_FALSE(s.ready(std::move(r)));
    EXPECT_EQ(s.app.session.status.kind(), Kind::Halted);
    ASSERT_TRUE(s.app.session.startup_error);
    // `rfind` with position 0 tests for a prefix. The rest of the message is left open, since it
    // depends on the decoder's wording.
    EXPECT_EQ(s.app.session.startup_error->rfind("invalid session state: ", 0), 0u) << *s.app.session.startup_error;
    EXPECT_EQ(s.app.view->transcript.size(), 0u) << "no attach note";
    EXPECT_FALSE(s.app.startup_telemetry);
    EXPECT_EQ(s.app.initial_prompt, std::optional<std::string>("fix the build")) << "the prompt is kept";
    EXPECT_TRUE(s.app.queue->is_empty());
}

TEST(StartupApplication, HaltTextsOfFailuresAreShownByTheLoadingRowOnly) {
    struct Case {
        E event;
        const char* halt;
    };
    // The array is not const because each event is moved out when it is applied, so a case can be
    // used only once. A start-up failure keeps its text unchanged, while a configuration error
    // gains the "Invalid configuration: " prefix.
    Case cases[] = {
        {E{E::Failed{"handshake failed: [x] y"}}, "handshake failed: [x] y"},
        {E{E::ConfigError{"unknown key `foo`"}}, "Invalid configuration: unknown key `foo`"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.halt);
        Startup s;
        EXPECT_FALSE(s.apply(std::move(c.event)));
        EXPECT_EQ(s.app.session.status.kind(), Kind::Halted);
        EXPECT_EQ(s.app.session.startup_error, std::optional<std::string>(c.halt));
        // The halt text is kept in `startup_error` alone; a toast as well would show the same
        // failure twice.
        EXPECT_TRUE(s.app.overlays->toasts.toasts().empty());
    }
    Startup s;
    // A missing key is not a halt: the status stays Starting.
    EXPECT_FALSE(s.apply(E{E::MissingKey{"zorvane", "ZORVANE_API_KEY"}}));
    EXPECT_EQ(s.app.session.status.kind(), Kind::Starting);
}

TEST(StartupApplication, BacklogDuringStartingPassesOnlyWhatTheGateLets) {
    Startup s;
    // Fills the approval backlog with 64 pending entries, so the next approval to arrive,
    // "cb-full", finds no room.
    for (int i = 0; i < 64; ++i) {
        approval::ApprovalCallback c;
        c.callback_id = "p" + std::to_string(i);
        s.app.approval->pending.push_back(c);
    }
    auto r = ready_for("s-1");
    r->backlog.push_back(entry_added("early"));
    // The ready payload has no `cwd` or worktree of its own, so the values checked below can come
    // only from this patch. They prove that the backlog's session update was applied.
    r->backlog.push_back(Notification{"session/updated", Json::parse(R"({"patch":[
        {"op":"replace","path":"/worktree","value":{"name":"wt","branch":"b","path":"/tmp/wt","created":true}},
        {"op":"replace","path":"/cwd","value":"/tmp/wt"}]})")});
    r->backlog.push_back(approval_callback("cb-full"));
    EXPECT_FALSE(s.ready(std::move(r)));

    EXPECT_TRUE(s.app.view->transcript.contains("early")) << "held while starting, applied once ready";
    EXPECT_EQ(s.app.session_cwd, std::optional<std::string>("/tmp/wt"));
    ASSERT_TRUE(s.app.tracked_worktree);
    EXPECT_EQ(s.app.tracked_worktree->name, "wt");

    // The approval that found the backlog full is answered, never left waiting.
    auto lines = s.wire();
    // Exactly one line is expected: the denial of "cb-full". The 64 approvals already pending and
    // the other two backlog items must not cause any output.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["method"], "callback/result");
    EXPECT_EQ(lines[0]["params"]["result"]["callbackId"], "cb-full");
    EXPECT_EQ(lines[0]["params"]["result"]["output"]["decision"]["type"], "deny");
    EXPECT_EQ(s.app.session.status.kind(), Kind::Idle);
}

TEST(StartupApplication, SessionNotificationsWhileStartingAreAppliedAfterTheReadyState) {
    Startup s;
    // The session id has to be known before the ready event, because notifications arriving in
    // between are matched against it.
    ASSERT_FALSE(s.apply(E{E::SessionId{"s-1"}}));
    auto offer = [&](Notification n) { EXPECT_FALSE(event_handler::apply_notification(s.app, *s.client, std::move(n))); };
    // The ready state already holds "old"; "new" and its update came after it was read.
    offer(entry_added("new"));
    // The patch needs the entry added just before it. Held notifications must therefore be
    // replayed in arrival order, or the update would find no target and "streamed" would be lost.
    offer(Notification{"history/entryUpdated", Json::parse(R"({"sessionId":"s-1","entryId":"new","patch":[
        {"op":"add","path":"/content","value":[{"type":"text","text":"streamed"}]}]})")});
    offer(Notification{"history/entryAdded", Json::parse(
        R"({"sessionId":"other","entry":{"id":"foreign","type":"message","role":"user"}})")});
    // A warning does not depend on the session's history, so it is not held: its toast is already
    // there before the ready event.
    offer(Notification{"warning", Json::parse(R"({"warning":{"message":"slow disk"}})")});
    // The title takes effect at once. The ready state below carries an older title, and applying
    // it must not undo this one.
    offer(Notification{"session/updated",
                       Json::parse(R"({"patch":[{"op":"replace","path":"/title","value":"Fresh title"}]})")});
    EXPECT_EQ(s.app.notifier.default_title, "Fresh title");
    EXPECT_EQ(s.app.view->transcript.size(), 0u) << "nothing shows before the ready state";
    EXPECT_EQ(s.app.overlays->toasts.toasts().size(), 1u);

    auto r = ready_for("s-1");
    r->state["session"]["title"] = "Title read at attach";
    r->state["history"] = Json::parse(R"([{"id":"old","type":"message","role":"user",
        "content":[{"type":"text","text":"first"}]}])");
    // This entry travels inside the ready payload, while the earlier ones were offered to the
    // handler directly. Both routes meet when the ready event is applied, and their relative order
    // is checked below.
    r->backlog.push_back(entry_added("worktree-early"));
    EXPECT_FALSE(s.ready(std::move(r)));

    std::vector<std::string> ids;
    for (const auto& e : s.app.view->transcript.entries()) ids.emplace_back(e.id());
    EXPECT_TRUE(s.app.startup_hold.empty());
    EXPECT_FALSE(s.app.view->transcript.contains("foreign")) << "another session's entry";
    ASSERT_TRUE(s.app.view->transcript.contains("new"));
    // An id that is not found gives `ids.size()`, which is larger than any real position. If "old"
    // or "worktree-early" were missing, one of the two order checks would therefore fail instead
    // of passing by accident.
    const auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(pos("old"), pos("worktree-early"));
    EXPECT_LT(pos("worktree-early"), pos("new")) << "the worktree backlog is older than what the loop held";
    const Json raw = s.app.view->transcript.entries()[static_cast<std::size_t>(pos("new"))].raw().json();
    EXPECT_EQ(raw["content"][0]["text"], "streamed") << "the update applies to the entry it follows";
    EXPECT_EQ(s.app.notifier.default_title, "Fresh title") << "the newer title outlives the one read at attach";
}

TEST(StartupApplication, AHaltedStartDropsWhatWasHeld) {
    Startup s;
    ASSERT_FALSE(s.apply(E{E::SessionId{"s-1"}}));
    EXPECT_FALSE(event_handler::apply_notification(s.app, *s.client, entry_added("new")));
    EXPECT_EQ(s.app.startup_hold.size(), 1u);
    // The failure must empty the hold, since no ready state will follow to replay it. An entry
    // arriving after the halt is neither held nor shown.
    EXPECT_FALSE(s.apply(E{E::Failed{"boom"}}));
    EXPECT_FALSE(event_handler::apply_notification(s.app, *s.client, entry_added("later")));
    EXPECT_TRUE(s.app.startup_hold.empty());
    EXPECT_EQ(s.app.view->transcript.size(), 0u);
}

TEST(StartupApplication, ReadyTakesTheSessionRuntimeAndGauge) {
    Startup s;
    // Voice starts switched off so that the check at the end proves the ready event's config
    // turned it on.
    s.app.voice->enabled = false;
    auto r = ready_for("s-7");
    // The runtime supplies the title, as the state has none, along with the display options and
    // the token counts. The 10 prompt and 4 completion tokens become the usage baseline, with 14
    // as their sum. `askConfirmationOnExit` is deliberately a string, which must leave the setting
    // at true.
    r->runtime = Json::parse(R"({"sessionLog":{"title":"Fix the parser"},"runtime":{"contextWindow":200000,
        "stats":{"contextTokens":1500,"sessionPromptTokens":10,"sessionCompletionTokens":4},
        "config":{"showSubagentStatusList":false,"askConfirmationOnExit":"yes","showThinkingNodes":true}}})");
    r->config.voice_mode_enabled = true;
    r->cwd = "/work/tree";
    r->worktree = worktree::WorktreeInfo{"tree", "b", "/work/tree", true};
    r->state["history"] = Json::parse(R"([{"id":"t","type":"effect","detail":{"kind":"todo"},
        "state":{"status":"completed","output":{"todos":[{"id":"1","content":"Carry on","status":"pending"}]}}}])");
    EXPECT_FALSE(s.ready(std::move(r)));

    EXPECT_EQ(s.app.session.id, std::optional<std::string>("s-7"));
    EXPECT_EQ(s.client->connection()->active_session(), std::optional<std::string>("s-7"));
    EXPECT_EQ(s.app.notifier.default_title, "Fix the parser");
    EXPECT_FALSE(s.app.subagents->show_list);
    EXPECT_TRUE(s.app.ask_confirmation_on_exit) << "not a boolean: absent";
    EXPECT_TRUE(s.app.view->transcript.show_reasoning());
    EXPECT_EQ(s.app.context_tokens, 1500u);
    EXPECT_EQ(s.app.context_window, 200000u);
    EXPECT_EQ(s.app.usage_baseline, (app::UsageBaseline{10, 4, 14}));
    EXPECT_EQ(s.app.session_cwd, std::optional<std::string>("/work/tree"));
    ASSERT_TRUE(s.app.worktree);
    EXPECT_EQ(s.app.worktree->name, "tree");
    EXPECT_TRUE(s.app.voice->enabled);
    EXPECT_EQ(todo_tracker::summary_line(s.app.todos->items), std::optional<std::string>("☐ 0/1 · Carry on"));
}

TEST(StartupApplication, TheSessionsDirectoryComesFromItsStateUnlessAWorktreeSettled) {
    struct Case {
        const char* name;
        std::optional<std::string> state_cwd;
        std::optional<std::string> settled;
        std::optional<std::string> expected;
    };
    // The payload's own `cwd`, filled from `settled`, takes precedence over the directory in the
    // session state. With "/srv/app" in the state and "/wt/fix" settled, the result is "/wt/fix".
    // When neither is given, the directory stays unset instead of becoming an empty string.
    const Case cases[] = {
        {"an ordinary session", "/srv/app", std::nullopt, "/srv/app"},
        {"a settled worktree wins", "/srv/app", "/wt/fix", "/wt/fix"},
        {"a state without one", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        auto r = ready_for("s-8");
        if (c.state_cwd) r->state["session"]["cwd"] = *c.state_cwd;
        r->cwd = c.settled;
        s.ready(std::move(r));
        EXPECT_EQ(s.app.session_cwd, c.expected);
    }
}

TEST(StartupApplication, ResumedHistoryIsLaidOutFromItsNewestEnd) {
    Startup s;
    // Both scroll values start away from zero to show that the ready event resets them and the
    // view opens at the newest entry.
    s.app.view->scroll_offset = s.app.view->scroll_target = 40;
    auto r = ready_for("s-7");
    Json history = Json::array();
    for (int i = 0; i < 60; ++i)
        history.push_back({{"id", "m" + std::to_string(i)}, {"type", "message"}, {"role", i % 2 ? "assistant" : "user"},
                           {"content", Json::array({{{"type", "text"}, {"text", "entry " + std::to_string(i)}}})}});
    r->state["history"] = history;
    EXPECT_FALSE(s.ready(std::move(r)));

    auto& cache = s.app.view->cache;
    ASSERT_GE(s.app.view->transcript.size(), 60u) << "the history, then the start-up's own notices";
    // `history_start` is the index from which entries are laid out. A value of 60 with 60 history
    // entries means that the resumed part is still waiting and only the notices after it are
    // included.
    EXPECT_EQ(cache.history_start(), std::optional<std::size_t>(60)) << "no history laid out before the first frame";
    EXPECT_EQ(s.app.view->scroll_offset, 0u);
    EXPECT_EQ(s.app.view->scroll_target, 0u);
    std::size_t previous = 60;
    int frames = 0;
    // Each call lays out one more batch towards the oldest entry and returns true while some
    // remain. The start index must shrink every time, and once the history is finished it becomes
    // nullopt.
    while (cache.advance_history(s.app.view->transcript)) {
        ASSERT_TRUE(cache.history_start());
        EXPECT_LT(*cache.history_start(), previous) << "each frame reveals an older batch";
        previous = *cache.history_start();
        // Stops the test if the history is not finished within nine passes, so a batch that makes
        // no progress cannot loop for ever.
        ASSERT_LT(++frames, 10);
    }
    EXPECT_EQ(cache.history_start(), std::nullopt);
}

TEST(StartupApplication, InitialPromptIsQueuedNeverDropped) {
    struct Case {
        const char* name;
        std::optional<std::string> prompt;
        bool teleport;
        std::size_t queued;
    };
    // `queued` serves two checks: the queue length and the number of matching "user: " entries in
    // the transcript. "fix the build" expects one of each. With a teleport both are 0, because the
    // prompt appears under the role `teleport_user` instead.
    const Case cases[] = {
        {"prompt", "fix the build", false, 1},
        {"teleport: the prompt is carried over instead", "hand over", true, 0},
        {"empty prompt", "", false, 0},
        {"none", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        s.app.initial_prompt = c.prompt;
        s.app.teleport_requested = c.teleport;
        EXPECT_FALSE(s.ready(ready_for("s-1")));
        // Once ready the prompt goes out at once: it is the transcript's user entry,
        // or still waiting in the queue; it is never lost.
        EXPECT_EQ(s.app.queue->len(), c.queued);
        std::size_t kept = 0;
        for (const auto& text : s.transcript_texts())
            if (c.prompt && !c.prompt->empty() && text == "user: " + *c.prompt) ++kept;
        EXPECT_EQ(kept, c.queued);
        if (c.teleport) {
            const auto texts = s.transcript_texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), "teleport_user: " + *c.prompt), texts.end())
                << "shown as the teleport's prompt";
            EXPECT_TRUE(s.app.project_picker->for_teleport);
        }
        // Both start-up requests are used up by the ready event, including the cases in which
        // nothing was queued, so a later step cannot act on them again.
        EXPECT_FALSE(s.app.initial_prompt);
        EXPECT_FALSE(s.app.teleport_requested);
    }
}

TEST(StartupApplication, UpdateCheckIsNotStartedWhileReplaying) {
    // Stands in for the process environment, so the test does not change real variables. `replay`
    // is captured by value because the returned lookup outlives this call.
    const auto env_with = [](bool replay) -> EnvLookup {
        return [replay](std::string_view name) -> std::optional<std::string> {
            if (replay && name == "QARV_REPLAY_FIXTURE") return "";
            return std::nullopt;
        };
    };
    startup::reads::ConfigRead config;
    config.enable_update_checks = true;
    EXPECT_TRUE(event_handler::update_check_wanted(config, env_with(false)));
    EXPECT_FALSE(event_handler::update_check_wanted(config, env_with(true))) << "present, even empty";
    // The config switch is enough to prevent the check, even when no replay is running.
    config.enable_update_checks = false;
    EXPECT_FALSE(event_handler::update_check_wanted(config, env_with(false)));
}

}  // namespace
}  // namespace qarv::event_loop::testing
