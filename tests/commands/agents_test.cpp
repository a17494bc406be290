/*
 * Checks how the agent choice moves through switching, the status indicator and start-up, against
 * a fake client whose replies the tests release by hand. A key press records the wanted profile
 * and sends "session/agent/update"; the reply becomes an event in a channel, and nothing reaches
 * the active profile until the test takes that event and applies it. So a switching test runs in
 * the order cycle, answer, check, with the in-flight count expected back at zero. The remaining
 * tests feed runtime JSON or a start-up config straight into the app state and need no client.
 */
#include "commands/agents.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace qarv::agents {
namespace {

using server::json::Json;
using server::proto_agents::AgentType;
using commands::testing::Fakes;
using namespace std::chrono_literals;

// Kept at namespace scope because the clock is injected as the address of a plain function, which
// cannot capture a fixture member.
Instant fake_now;
Instant read_fake_now() { return fake_now; }

// The display name is copied before the name is moved away. Its first letter is raised by
// arithmetic, so "plan" gives "Plan"; this holds only for names that start with a lower-case ASCII
// letter. An empty name stays empty.
AgentSummary profile(std::string name, AgentType type = AgentType::Agent, AgentSafety safety = AgentSafety::Neutral) {
    std::string display = name;
    if (!display.empty()) display[0] = static_cast<char>(display[0] - 'a' + 'A');
    return AgentSummary{std::move(name), std::move(display), "", safety, type};
}

// An absent optional leaves its key out instead of writing null or false. The tests depend on that
// difference, because a missing "activeAgent" leads to other results than a present one.
Json runtime_value(const std::vector<AgentSummary>& profiles, std::optional<AgentSummary> active,
                   std::optional<bool> bypass = std::nullopt) {
    Json runtime = Json::object();
    Json list = Json::array();
    for (const auto& p : profiles) list.push_back(server::proto_agents::encode(p));
    runtime["agents"] = std::move(list);
    if (active) runtime["activeAgent"] = server::proto_agents::encode(*active);
    if (bypass) runtime["bypassToolPermissions"] = *bypass;
    return Json{{"runtime", std::move(runtime)}};
}

// Fakes wired with the agents channel and an injected clock; the test
// releases every reply.
class Switching : public ::testing::Test {
protected:
    explicit Switching(bool with_session = true) : f(with_session) {
        auto [tx, rx] = rt::channel<Event>(1);
        f.app.agents->agent_tx = tx;
        events = std::move(rx);
        // Set again for each test, since the clock variable outlives the fixture and would
        // otherwise carry over the time the previous test reached.
        fake_now = Instant{} + 1h;
        f.app.agents->now = &read_fake_now;
        // The order matters: "ask" is last and active, so the first cycle has to wrap round to
        // "plan", and the subagent sits between the two where a step must pass over it.
        f.app.agents->profiles = {profile("plan"), profile("explore", AgentType::Subagent), profile("ask")};
        f.app.agents->active = profile("ask");
    }

    // The "session/agent/update" requests sent so far, by agent name.
    std::vector<std::string> switches() {
        std::vector<std::string> out;
        for (const auto& r : f.sent())
            if (r.method == "session/agent/update") out.push_back(r.params.at("agentName").get<std::string>());
        return out;
    }
    // Releases the last switch's reply and applies the event it produces.
    void answer(std::optional<AgentSummary> active) {
        // Sends back the profiles the app already holds, so the list stays the same and only the
        // active profile can change. With no active given, the reply lacks "activeAgent" and ends
        // the switch without naming a profile.
        f.reply("session/agent/update", runtime_value(f.app.agents->profiles, std::move(active)));
        apply_delivered();
    }
    // Takes one event at most. The ASSERT leaves only this helper, not the calling test, so after
    // a missing event the test goes on and its later checks fail too.
    void apply_delivered() {
        auto ev = events.try_recv();
        ASSERT_TRUE(ev) << "no switch event delivered";
        apply_event(f.app, *f.client, std::move(*ev));
    }
    // Moves the clock on and, like the loop, fires the spinner deadline once it passed.
    void advance(std::chrono::milliseconds by) {
        fake_now += by;
        auto& a = *f.app.agents;
        // The comparison includes equality, so a deadline 500 ms ahead fires on advance(500ms)
        // exactly.
        if (a.spinner_deadline && *a.spinner_deadline <= fake_now) show_switch_spinner(f.app);
    }

    Fakes f;
    rt::Receiver<Event> events;
};

TEST_F(Switching, CycleSkipsSubagentsAndWraps) {
    // The primary profiles are "plan" and "ask". From "ask", the last, the step wraps to "plan". A
    // current name that is not a primary profile, be it a subagent, unknown or empty, starts again
    // at the first one.
    EXPECT_EQ(next_agent(f.app.agents->profiles, "ask"), "plan");
    EXPECT_EQ(next_agent(f.app.agents->profiles, "plan"), "ask");
    EXPECT_EQ(next_agent(f.app.agents->profiles, "explore"), "plan");  // a subagent active
    EXPECT_EQ(next_agent(f.app.agents->profiles, "unknown"), "plan");
    EXPECT_EQ(next_agent(f.app.agents->profiles, ""), "plan");
    // Neither Subagent nor Other counts as primary, so there is no candidate even though the
    // current name is in the list.
    EXPECT_EQ(next_agent({profile("x", AgentType::Subagent), profile("y", AgentType::Other)}, "x"), std::nullopt);

    cycle(f.app, *f.client);
    EXPECT_EQ(displayed(f.app).name, "plan");  // shown at once
    EXPECT_EQ(switches(), (std::vector<std::string>{"plan"}));
    const auto* sent = f.last("session/agent/update");
    ASSERT_NE(sent, nullptr);
    // Comparing the compact text pins the key order and the absence of further keys, not just the
    // two values.
    EXPECT_EQ(server::json::to_compact(sent->params), R"({"sessionId":"s-1","agentName":"plan"})");
    answer(profile("plan"));
    EXPECT_EQ(f.app.agents->active.name, "plan");
    // The wish is dropped once the active profile has caught up with it; from then on the
    // displayed profile is the active one.
    EXPECT_FALSE(f.app.agents->desired);
    cycle(f.app, *f.client);
    EXPECT_EQ(switches(), (std::vector<std::string>{"plan", "ask"}));
    answer(profile("ask"));
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// With no primary profile there is nothing to wish for, so the state stays untouched instead of
// holding a choice that could never be sent.
TEST_F(Switching, NoPrimaryProfilesSendNothing) {
    f.app.agents->profiles = {profile("explore", AgentType::Subagent)};
    cycle(f.app, *f.client);
    EXPECT_FALSE(f.app.agents->desired);
    EXPECT_FALSE(f.app.agents->switching);
    EXPECT_TRUE(switches().empty());
}

// Each press steps from the displayed profile, not the active one. Starting at "a", three presses
// give "b", "c" and "d"; stepping from the active one would give "b" three times. Only one request
// is in flight at a time, so later presses just overwrite the wish, and the next request carries
// whatever it holds when the answer is applied.
TEST_F(Switching, QuickPressesSendTheFirstThenTheLatestChoice) {
    f.app.agents->profiles = {profile("a"), profile("b"), profile("c"), profile("d")};
    f.app.agents->active = profile("a");
    cycle(f.app, *f.client);
    cycle(f.app, *f.client);
    cycle(f.app, *f.client);
    EXPECT_EQ(switches(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(displayed(f.app).name, "d");
    answer(profile("b"));
    // The answer for "b" is not what the user wants now: active stays, "d" goes out.
    EXPECT_EQ(f.app.agents->active.name, "a");
    EXPECT_EQ(switches(), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(f.app.agents->switching);
    answer(profile("d"));
    EXPECT_EQ(f.app.agents->active.name, "d");
    EXPECT_FALSE(f.app.agents->switching);
    EXPECT_EQ(switches().size(), 2u);  // "c" never went out
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST_F(Switching, SpinnerOnlyForSlowAnswers) {
    struct Case {
        std::chrono::milliseconds reply_at;
        bool spinner_before_reply;
    };
    // The limit lies at 500 ms. A reply at 600 ms comes after 499 + 101 ms, past the limit, so the
    // glyph shows. For the reply at 300 ms the second step is -199 ms, which sets the clock back
    // to 300 ms before the answer.
    for (const auto& c : {Case{600ms, true}, Case{300ms, false}}) {
        cycle(f.app, *f.client);
        advance(499ms);
        EXPECT_FALSE(spinner_glyph(f.app)) << c.reply_at.count();
        advance(c.reply_at - 499ms);
        EXPECT_EQ(spinner_glyph(f.app).has_value(), c.spinner_before_reply) << c.reply_at.count();
        // Confirms whatever is displayed, because the rounds start from different profiles: the
        // first goes from "ask" to "plan", the second back again.
        answer(profile(displayed(f.app).name));
        EXPECT_FALSE(spinner_glyph(f.app));
        EXPECT_FALSE(f.app.agents->spinner_deadline);
        // A further second shows that the answer removed the deadline rather than leaving it to
        // fire later.
        advance(1000ms);
        EXPECT_FALSE(spinner_glyph(f.app)) << c.reply_at.count();
    }
    // The glyph follows the frame counter, ten frames round.
    cycle(f.app, *f.client);
    advance(500ms);
    // The frame is taken modulo ten: 13 selects glyph 3, while 20 selects glyph 0, the start of
    // the round.
    f.app.agents->spinner_frame = 13;
    EXPECT_EQ(spinner_glyph(f.app), "\u2838");
    f.app.agents->spinner_frame = 20;
    EXPECT_EQ(spinner_glyph(f.app), "\u280B");
    // Shift+Tab hides it and does not arm it again.
    cycle(f.app, *f.client);
    EXPECT_FALSE(spinner_glyph(f.app));
    advance(1000ms);
    EXPECT_FALSE(spinner_glyph(f.app));
}

// A failure also arrives as an event, so the fallback happens on applying it. The wish has to be
// cleared there; if it stayed, it would count as pending and the same request could go out again.
TEST_F(Switching, AFailedSwitchFallsBackToActiveWithoutRetry) {
    cycle(f.app, *f.client);
    f.fail("session/agent/update", "internal", "boom");
    apply_delivered();
    EXPECT_EQ(displayed(f.app).name, "ask");
    EXPECT_FALSE(f.app.agents->desired);
    EXPECT_FALSE(f.app.agents->switching);
    EXPECT_EQ(switches().size(), 1u);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST_F(Switching, AHeldReplyTimesOut) {
    // Must be set before the cycle so that the request below runs under the short limit. This
    // limit runs on real time, not on the injected clock, which is why the test polls the io
    // context.
    f.app.agents->switch_limit = 50ms;
    cycle(f.app, *f.client);
    ASSERT_EQ(switches().size(), 1u);
    std::optional<Event> ev;
    // Bounds the wait, so a timeout that never comes fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!ev && std::chrono::steady_clock::now() < give_up) {
        // An io context that ran out of work stays stopped, and run_for would then return at once;
        // restarting lets each round run again.
        f.io.restart();
        f.io.run_for(100ms);
        if (auto got = events.try_recv()) ev = std::move(*got);
    }
    ASSERT_TRUE(ev) << "the switch never timed out";
    EXPECT_EQ(ev->agent, "plan");
    // An event without a runtime is how a switch that got no usable answer is told from a
    // successful one.
    EXPECT_FALSE(ev->runtime);
    apply_event(f.app, *f.client, std::move(*ev));
    EXPECT_EQ(displayed(f.app).name, "ask");
    EXPECT_FALSE(f.app.agents->switching);
    EXPECT_EQ(switches().size(), 1u);
    // A late answer finds nobody waiting and changes nothing.
    f.reply("session/agent/update", runtime_value(f.app.agents->profiles, profile("plan")));
    EXPECT_FALSE(events.try_recv());
    EXPECT_EQ(f.app.agents->active.name, "ask");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// Answers switch by switch, so the count must be exactly one during each round. A count that
// leaked would show in the second round as two, not only at the end.
TEST_F(Switching, TenSwitchesGiveEveryCountBack) {
    for (int i = 0; i < 10; ++i) {
        cycle(f.app, *f.client);
        EXPECT_EQ(f.app.in_flight.count(), 1u);
        answer(profile(displayed(f.app).name));
    }
    EXPECT_EQ(switches().size(), 10u);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// With the sender gone no event can be delivered or applied, yet the count must drop. It is
// therefore given back when the reply comes in, not when an event is applied.
TEST_F(Switching, WithoutASenderTheCountComesBack) {
    f.app.agents->agent_tx.reset();
    cycle(f.app, *f.client);
    f.reply("session/agent/update", runtime_value(f.app.agents->profiles, profile("plan")));
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

class BeforeTheSession : public Switching {
protected:
    BeforeTheSession() : Switching(false) {}
};

TEST_F(BeforeTheSession, AChoiceWaitsForReadyThenGoesOutAfterTheRuntime) {
    cycle(f.app, *f.client);
    EXPECT_EQ(f.app.agents->desired, "plan");
    EXPECT_FALSE(f.app.agents->switching);
    EXPECT_TRUE(switches().empty());
    // Ready: the runtime is applied first, then the pending choice is sent.
    f.app.session.id = "s-1";
    // The new list has to be in place before the flush. It still contains "plan", so the choice
    // made earlier remains valid, and the runtime naming "ask" does not discard it.
    apply_runtime(f.app, runtime_value({profile("plan"), profile("ask"), profile("build")}, profile("ask")));
    EXPECT_EQ(f.app.agents->profiles.size(), 3u);
    flush_pending(f.app, *f.client);
    EXPECT_EQ(switches(), (std::vector<std::string>{"plan"}));
    flush_pending(f.app, *f.client);  // in flight: nothing more
    EXPECT_EQ(switches().size(), 1u);
    answer(profile("plan"));
    EXPECT_EQ(f.app.agents->active.name, "plan");
}

// While a choice is pending, a runtime may replace the list and the bypass flag but not the active
// profile: "new" is ignored and "ask" stays.
TEST_F(Switching, RuntimeWhileAChoiceIsPending) {
    cycle(f.app, *f.client);
    apply_runtime(f.app, runtime_value({profile("plan"), profile("ask"), profile("new")}, profile("new"), true));
    EXPECT_EQ(f.app.agents->profiles.size(), 3u);
    EXPECT_TRUE(f.app.agents->bypass);
    EXPECT_EQ(f.app.agents->active.name, "ask");
    // An empty list empties the profiles; the indicator keeps the active one.
    answer(std::nullopt);
    apply_runtime(f.app, runtime_value({}, std::nullopt));
    EXPECT_TRUE(f.app.agents->profiles.empty());
    EXPECT_EQ(displayed(f.app).name, "ask");
    // The suffix is still there because neither of the last two runtimes named an active profile,
    // and the bypass flag is left as it was in that case.
    EXPECT_EQ(indicator_agent_name(f.app), "ask · auto-approve");
}

TEST(AgentRuntime, ShapesThatChangeNothing) {
    app::App app;
    app.agents->profiles = {profile("ask")};
    app.agents->active = profile("ask");
    app.agents->bypass = true;
    // Each text breaks at another level: no object, a runtime that is no object, no runtime,
    // agents that are no array, and an active profile that does not decode. In the last one the
    // valid false for bypass is ignored as well, since it is taken over only together with a
    // decoded profile.
    for (const char* text : {"[]", R"({"runtime":1})", R"({"other":{}})", R"({"runtime":{"agents":{}}})",
                             R"({"runtime":{"activeAgent":5,"bypassToolPermissions":false}})"}) {
        apply_runtime(app, *server::json::parse(text));
        EXPECT_EQ(app.agents->profiles.size(), 1u) << text;
        EXPECT_EQ(app.agents->active.name, "ask") << text;
        EXPECT_TRUE(app.agents->bypass) << text;
    }
    // Elements that fail are left out, the rest kept in order.
    apply_runtime(app, *server::json::parse(R"({"runtime":{"agents":[{"name":"a"},5,{"name":"b"}]}})"));
    // A bare name is enough for an element to decode; the number 5 is dropped, so "b" moves up to
    // index 1. The ASSERT guards that index.
    ASSERT_EQ(app.agents->profiles.size(), 2u);
    EXPECT_EQ(app.agents->profiles[1].name, "b");
    // A non-boolean bypass counts as false; a yolo profile keeps the old value.
    apply_runtime(app, runtime_value({}, profile("x"), std::nullopt));
    // Here the key is missing altogether, which with a valid active profile resets the flag to
    // false.
    EXPECT_FALSE(app.agents->bypass);
    app.agents->bypass = true;
    apply_runtime(app, runtime_value({}, profile("y", AgentType::Agent, AgentSafety::Yolo), false));
    EXPECT_TRUE(app.agents->bypass);
    EXPECT_EQ(app.agents->active.name, "y");
}

TEST(AgentIndicator, NameAndSafety) {
    struct Case {
        AgentSummary active;
        bool bypass;
        std::string name;
        AgentSafety safety;
    };
    // The indicator name is the display name in lower case. Bypass adds the suffix and raises the
    // safety to Yolo, except that a Yolo profile gets no suffix, as its own name says enough. The
    // last row needs lower-casing beyond ASCII: C3 89 becomes C3 A9. Its literals are split
    // because the following "C" or "c" would otherwise be read as another hex digit.
    const Case cases[] = {
        {{"accept-edits", "Accept Edits", "", AgentSafety::Destructive}, true, "accept edits · auto-approve",
         AgentSafety::Yolo},
        {{"accept-edits", "Accept Edits", "", AgentSafety::Destructive}, false, "accept edits",
         AgentSafety::Destructive},
        {{"auto-approve", "Auto-Approve", "", AgentSafety::Yolo}, true, "auto-approve", AgentSafety::Yolo},
        {{"auto-approve", "Auto-Approve", "", AgentSafety::Yolo}, false, "auto-approve", AgentSafety::Yolo},
        {{"plan", "PLAN", "", AgentSafety::Safe}, false, "plan", AgentSafety::Safe},
        {{"x", "\xC3\x89" "CRIRE", "", AgentSafety::Neutral}, false, "\xC3\xA9" "crire", AgentSafety::Neutral},
    };
    for (const auto& c : cases) {
        app::App app;
        app.agents->active = c.active;
        app.agents->bypass = c.bypass;
        EXPECT_EQ(indicator_agent_name(app), c.name) << c.active.display_name;
        EXPECT_EQ(indicator_safety(app), c.safety) << c.active.display_name;
        // Permissions are bypassed by either the flag or a Yolo profile, which is the same
        // condition that makes the indicator show Yolo.
        EXPECT_EQ(bypass_tool_permissions(app), c.safety == AgentSafety::Yolo) << c.active.display_name;
    }
    // A chosen profile that is not among the profiles shows the active one.
    app::App app;
    app.agents->active = profile("ask");
    app.agents->desired = "gone";
    EXPECT_EQ(displayed(app).name, "ask");
}

// The pick falls through three steps: the configured default, then the first primary profile, then
// an empty summary. With "missing" configured, "sub" is passed over as a subagent and "ask" is
// taken.
TEST(StartupAgents, ActiveIsPickedOnlyWhileStarting) {
    utils::startup_cache::StartupConfig config;
    config.agents = {profile("sub", AgentType::Subagent), profile("ask"), profile("plan")};
    config.default_agent = "plan";
    app::App app;  // starting
    show_startup_agents(app, config);
    EXPECT_EQ(app.agents->profiles.size(), 3u);
    EXPECT_EQ(app.agents->active.name, "plan");
    config.default_agent = "missing";
    show_startup_agents(app, config);
    EXPECT_EQ(app.agents->active.name, "ask");  // the first primary profile
    config.agents = {profile("sub", AgentType::Subagent)};
    show_startup_agents(app, config);
    EXPECT_EQ(app.agents->active, AgentSummary{});
    // After start-up only the list changes.
    app.agents->active = profile("ask");
    // Leaving the starting state is what protects the active profile: the same call with a valid
    // default "plan" now replaces the list but keeps "ask".
    app.set_status(app::Status::idle());
    config.agents = {profile("plan")};
    config.default_agent = "plan";
    show_startup_agents(app, config);
    EXPECT_EQ(app.agents->profiles.size(), 1u);
    EXPECT_EQ(app.agents->active.name, "ask");
}

}  // namespace
}  // namespace qarv::agents
