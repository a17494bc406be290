// The start-up handshake against the real qarv-replay: what goes over the wire and
// which start-up events reach the event loop, in order, for every way a start-up goes.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <fstream>
#include <sstream>

#include "support/replay_client.hpp"
#include "startup/handshake.hpp"

namespace qarv::startup {
namespace {

using server::json::Json;
using server::process::testing::on_start;
using server::process::testing::ReplayClientTest;

// QARV_FIXTURES_DIR is a macro the build has to define as a string; the fixture names in the cases
// are relative to this directory.
const std::filesystem::path kFixtures = std::filesystem::path(QARV_FIXTURES_DIR) / "replay" / "startup";

// The stream is not checked after opening. A wrong name leaves the text empty, so the mistake
// surfaces at the parse.
Json load_fixture(const std::string& name) {
    std::ifstream in(kFixtures / name);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Turns the variant into text so that a whole start-up can be compared as a list of strings. The
// lambda names std::string as its return type because some branches return literals and others
// built strings.
std::string describe(const Attach& attach) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using K = std::decay_t<decltype(kind)>;
            // if constexpr discards the branches for other types, so a member such as session_id
            // is looked up just on the alternative that has it. An alternative added to Attach
            // needs a branch of its own here, or the lambda would end without a value.
            if constexpr (std::is_same_v<K, Attach::Fresh>) return "Fresh";
            if constexpr (std::is_same_v<K, Attach::Resumed>) return "Resumed " + kind.session_id;
            if constexpr (std::is_same_v<K, Attach::NoPrevious>) return "NoPrevious";
            if constexpr (std::is_same_v<K, Attach::Failed>) return "Failed(" + kind.text + ")";
        },
        attach.kind);
}

// Works like the overload above and uses it for the attach part of Ready. Optional members that
// are empty print as "-", so a missing key without a known variable reads "MissingKey acme -".
std::string describe(const StartupEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, StartupEvent::TrustPrompt>)
                return "TrustPrompt " + e.details->cwd + " repo=" + e.details->repo_root.value_or("-");
            if constexpr (std::is_same_v<E, StartupEvent::SessionId>) return "SessionId " + e.id;
            if constexpr (std::is_same_v<E, StartupEvent::SessionsListed>)
                return "SessionsListed " + server::json::to_compact(*e.listed);
            if constexpr (std::is_same_v<E, StartupEvent::Config>)
                return "Config " + e.config->active_model + " v" + e.config->server_version;
            if constexpr (std::is_same_v<E, StartupEvent::Ready>) {
                // Flattens the parts of Ready the cases care about into one line, with flags as 1
                // or 0 and "?" where the state has no session id. A resumed cold start reads
                // "Ready Resumed prev-1 session=prev-1 model=Model[low] v2.26.0 cold=1
                // greeting=0".
                const Ready& r = *e.ready;
                return "Ready " + describe(r.attach) + " session=" + reads::str_at(r.state, "/session/id", "?") +
                       " model=" + r.startup_config.active_model + " v" + r.startup_config.server_version +
                       " cold=" + (r.cold_start ? "1" : "0") + " greeting=" + (r.config.show_greeting ? "1" : "0");
            }
            if constexpr (std::is_same_v<E, StartupEvent::Failed>) return "Failed " + e.text;
            if constexpr (std::is_same_v<E, StartupEvent::MissingKey>)
                return "MissingKey " + e.provider + " " + e.env_key.value_or("-");
            if constexpr (std::is_same_v<E, StartupEvent::ConfigError>) return "ConfigError " + e.message;
        },
        event.kind);
}

// What the trust dialog does when the prompt comes.
enum class Dialog { Answers, Drops };

// One start-up: what the caller passes in, which fixture the replay plays, and what must come out
// on both sides. It has to stay an aggregate because the table uses designated initialisers, which
// must follow the order of these fields and may leave out those with a default.
struct Case {
    std::string name;
    std::string fixture;
    // Decides whether sessions are listed and whether a session/resume follows session/start. In
    // the cases for New neither happens.
    startup::StartupResume resume;
    // When set, session/start carries trustWorkspace and workspace/trust/status is not asked.
    bool trusted = false;                       // agentConfig.trustWorkspace
    bool cold_start = false;
    // Skips the trust question too, but session/start then goes out without trustWorkspace.
    bool skip_trust = false;                    // an onboarding retry
    // With a value, "initialize" and "initialized" are not sent, and this version is the one shown
    // in Ready.
    std::optional<std::string> server_version;  // the caller already initialised
    Dialog dialog = Dialog::Answers;
    std::vector<std::string> wire;              // "method params" of every message received
    std::vector<std::string> events;
};

// Stands in for the event loop: records each event and answers the trust prompt.
asio::awaitable<std::vector<std::string>> event_loop(EventReceiver events, TrustGateSender gate, Dialog dialog) {
    std::vector<std::string> seen;
    // recv gives nothing once the sending side is gone, and the handshake owns that side. Leaving
    // the loop therefore also means that the handshake has ended, so no separate signal is needed.
    while (auto event = co_await events.recv()) {
        seen.push_back(describe(*event));
        if (std::holds_alternative<StartupEvent::TrustPrompt>(event->kind)) {
            // Assigning an empty sender destroys the one held here, so the handshake waiting at
            // the gate finds it closed. The loop goes on afterwards, because the failure that
            // follows is an event to be recorded too.
            if (dialog == Dialog::Answers)
                (void)co_await gate.send("trust_repo");
            else
                gate = TrustGateSender{};
        }
    }
    co_return seen;
}

// Joins the replay process of ReplayClientTest with one Case per run, so each case talks to a
// process of its own.
class HandshakeTest : public ReplayClientTest, public ::testing::WithParamInterface<Case> {
protected:
    // Each received line as "method params", the terminal name of "initialize" masked
    // because it comes from the test's own environment.
    std::vector<std::string> wire() const {
        std::vector<std::string> out;
        for (const auto& line : recorded()) {
            Json message = Json::parse(line);
            // A message without params gets null here, which would show up as "method null" in the
            // comparison.
            Json params = message.value("params", Json());
            // Replacing the value of an existing member leaves its position alone, which matters
            // because the result is compared as text.
            if (message["method"] == "initialize") params["clientInfo"]["terminalEmulator"] = "*";
            out.push_back(message["method"].get<std::string>() + " " + server::json::to_compact(params));
        }
        return out;
    }
};

// The expected lines are compared as text, so the order of the JSON members counts as well as
// their values. Adjacent raw strings are joined by the compiler into one line.
const std::string kInitialize =
    R"(initialize {"clientInfo":{"name":"qarv_rs","entrypoint":"cli","version":"2.26.0","title":"Qarv TUI",)"
    R"("terminalEmulator":"*"},"capabilities":{"callbackKinds":["approval","user_input"],"clientTools":[],)"
    R"("disabledNotifications":[]}})";
const std::string kInitialized = "initialized {}";
const std::string kTrustStatus = R"(workspace/trust/status {"cwd":"/srv/project"})";
const std::string kStart = R"(session/start {"agentConfig":{"cwd":"/srv/project"},"historyLimit":200})";
// Differs from kStart by the trustWorkspace member alone; an untrusted start leaves the member out
// instead of sending false.
const std::string kStartTrusted =
    R"(session/start {"agentConfig":{"cwd":"/srv/project","trustWorkspace":true},"historyLimit":200})";
const std::string kList = R"(session/list {"cwd":"/srv/project"})";
// Names the session that session/start creates. A case that ends up in a resumed session spells
// out its own request with the other id.
const std::string kRuntime = R"(runtime/read {"sessionId":"replay-session-1"})";
const std::string kConfigRead = R"(config/read {"cwd":"/srv/project"})";

// Runs one start-up from beginning to end and compares both sides in full, so an extra, missing or
// reordered message or event fails the case.
TEST_P(HandshakeTest, WireAndEvents) {
    const Case& c = GetParam();
    auto spawned = start(load_fixture(c.fixture));

    HandshakeParams params;
    params.agent_config.cwd = "/srv/project";
    params.agent_config.trust_workspace = c.trusted;
    params.cwd = "/srv/project";
    params.server_version = c.server_version;
    params.resume = c.resume;
    params.cold_start = c.cold_start;
    params.skip_trust = c.skip_trust;

    auto [events_tx, events_rx] = event_channel();
    auto [gate_tx, gate_rx] = trust_gate();
    // The sender is moved into the handshake and not kept here. A copy left in the test would hold
    // the channel open, and the event loop below would never finish.
    asio::co_spawn(io, handshake(std::move(params), spawned.client, std::move(events_tx), std::move(gate_rx)),
                   asio::detached);
    // Returns when the event loop has seen its channel close, so the wire is read after the
    // handshake has sent its last message.
    const auto events = run(event_loop(std::move(events_rx), std::move(gate_tx), c.dialog));

    EXPECT_EQ(events, c.events);
    EXPECT_EQ(wire(), c.wire);
}

const startup::StartupResume kNew{startup::StartupResume::New{}};
const startup::StartupResume kPicker{startup::StartupResume::Picker{}};
const startup::StartupResume kContinue{startup::StartupResume::Continue{}};
// The id matches the one in the refusal text that the case expects, "no session gone-7".
const startup::StartupResume kResumeGone{startup::StartupResume::Resume{"gone-7"}};

// Session/start comes before session/resume, so there is a session to stay in when resuming fails.
// Continue with prev-1 lists, starts, resumes, reads the runtime, reports an early Config, waits
// for readiness and reads again; SessionId then names prev-1, not the fresh session. A failed
// listing or resume ends in Ready with the reason inside it, whereas a refused session/start or a
// failed runtime/read ends the start-up. A failure after SessionId does not take that event back.
INSTANTIATE_TEST_SUITE_P(
    Variants, HandshakeTest,
    ::testing::Values(
        // A "ready" member that is not the boolean false needs no wait.
        Case{.name = "NewSession",
             .fixture = "new.json",
             .resume = kNew,
             .wire = {kInitialize, kInitialized, kTrustStatus, kStart, kRuntime, kConfigRead},
             .events = {"SessionId replay-session-1",
                        "Ready Fresh session=replay-session-1 model=Model[low] v9.1.0 cold=0 greeting=0"}},
        // Cold start, a runtime that is not ready at first, and a reply without a usable version.
        Case{.name = "ContinueResumesThePreviousSession",
             .fixture = "continue.json",
             .resume = kContinue,
             .cold_start = true,
             .wire = {kInitialize, kInitialized, kTrustStatus, kList, kStart,
                      R"(session/resume {"sessionId":"prev-1","agentConfig":{"cwd":"/srv/project"},"historyLimit":200})",
                      R"(runtime/read {"sessionId":"prev-1"})", R"(session/ready/wait {"sessionId":"prev-1"})",
                      R"(runtime/read {"sessionId":"prev-1"})", kConfigRead},
             .events = {"SessionId prev-1", "Config Early[off] v2.26.0",
                        "Ready Resumed prev-1 session=prev-1 model=Model[low] v2.26.0 cold=1 greeting=0"}},
        Case{.name = "ContinueWithFailedListingKeepsTheFreshSession",
             .fixture = "continue_list_failed.json",
             .resume = kContinue,
             .trusted = true,
             .server_version = "7.0.0",
             .wire = {kList, kStartTrusted, kRuntime, kConfigRead},
             .events = {"SessionId replay-session-1",
                        "Ready Failed(Failed to list sessions: session/list failed) session=replay-session-1 "
                        "model=Model[low] v7.0.0 cold=0 greeting=1"}},
        // The caller initialised already; not ready, but nothing cached is missing: no Config.
        Case{.name = "ResumeByUnknownIdStaysInTheFreshSession",
             .fixture = "resume_unknown.json",
             .resume = kResumeGone,
             .server_version = "7.0.0",
             .wire = {kTrustStatus, kStart,
                      R"(session/resume {"sessionId":"gone-7","agentConfig":{"cwd":"/srv/project"},"historyLimit":200})",
                      kRuntime, R"(session/ready/wait {"sessionId":"replay-session-1"})", kRuntime, kConfigRead},
             .events = {"SessionId replay-session-1",
                        "Ready Failed(Failed to resume session: session/resume: session/resume failed: [not_found] "
                        "no session gone-7) session=replay-session-1 model=Model[low] v7.0.0 cold=0 greeting=0"}},
        Case{.name = "ResumePickerGetsTheListingFirst",
             .fixture = "picker.json",
             .resume = kPicker,
             .trusted = true,
             .wire = {kInitialize, kInitialized, kList, kStartTrusted, kRuntime, kConfigRead},
             .events = {R"(SessionsListed {"sessions":[{"id":"old-1"},{"id":"old-2"}]})",
                        "SessionId replay-session-1",
                        "Ready Fresh session=replay-session-1 model=Model[low] v2.26.0 cold=0 greeting=0"}},
        Case{.name = "TrustPromptAnswered",
             .fixture = "trust_prompt.json",
             .resume = kNew,
             .wire = {kInitialize, kInitialized, kTrustStatus,
                      R"(workspace/trust/decision {"decision":"trust_repo","cwd":"/srv/project","sessionId":null})",
                      kStart, kRuntime, kConfigRead},
             .events = {"TrustPrompt /srv/project repo=/srv", "SessionId replay-session-1",
                        "Ready Fresh session=replay-session-1 model=Model[low] v2.26.0 cold=0 greeting=0"}},
        Case{.name = "TrustGateDropped",
             .fixture = "trust_prompt.json",
             .resume = kNew,
             .dialog = Dialog::Drops,
             .wire = {kInitialize, kInitialized, kTrustStatus},
             .events = {"TrustPrompt /srv/project repo=/srv", "Failed trust gate closed"}},
        Case{.name = "InitializeRefused",
             .fixture = "initialize_error.json",
             .resume = kNew,
             .wire = {kInitialize},
             .events = {"Failed initialize: initialize failed: [unsupported_client] too old"}},
        Case{.name = "RefusedForWantOfAKey",
             .fixture = "unauthorized.json",
             .resume = kNew,
             .wire = {kInitialize, kInitialized, kTrustStatus, kStart},
             .events = {"MissingKey acme ACME_API_KEY"}},
        Case{.name = "RefusedConfigurationOnARetry",
             .fixture = "config_error.json",
             .resume = kContinue,
             .skip_trust = true,
             .server_version = "7.0.0",
             .wire = {kList, kStart},
             .events = {"ConfigError unknown model x"}},
        Case{.name = "FailsOnStateWithoutSessionId",
             .fixture = "bad_state.json",
             .resume = kNew,
             .trusted = true,
             .server_version = "7.0.0",
             .wire = {kStartTrusted},
             .events = {"Failed attached session state missing session id"}},
        Case{.name = "FailsWhenRuntimeReadFails",
             .fixture = "runtime_failed.json",
             .resume = kNew,
             .trusted = true,
             .server_version = "7.0.0",
             .wire = {kStartTrusted, kRuntime},
             .events = {"SessionId replay-session-1",
                        "Failed runtime/read: runtime/read failed: [-32000] runtime exploded"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Has no parameter, so its tests are written with TEST_F and run once each, apart from the table
// of cases.
class StartupReplayTest : public ReplayClientTest {};

// Each refusal of "session/start" as the handshake maps it: an event of its own, or the
// error that becomes the start-up failure.
TEST_F(StartupReplayTest, StartRefusalsAreClassifiedByCodeText) {
    // The same request is sent again and again, and the fixture answers it differently each time.
    // The order of the expected list below is therefore tied to the order in the fixture.
    auto spawned = start(load_fixture("start_refusals.json"));
    auto [events_tx, events_rx] = event_channel();
    // The coroutine reaches its captures through the lambda object, so the lambda must outlive it.
    // Being a named local, it does: each run finishes before the test leaves this scope.
    auto attempt = [&]() -> asio::awaitable<std::string> {
        auto state = co_await attach::start_session(*spawned.client, server::types::AgentConfig{});
        if (state) co_return "state " + server::json::to_compact(*state);
        std::optional<std::string> failure;
        try {
            // Ends in one of two ways: it sends an event and returns, or it throws. The text of an
            // exception is kept in failure, so that both outcomes can be told apart below.
            co_await handle_start_error(std::move(state.error()), events_tx);
        } catch (const Error& e) {
            failure = e.full();
        }
        if (failure) co_return "error " + *failure;
        // The send has completed by now, so try_recv finds the event without waiting. Taking it
        // out also leaves the channel empty for the next attempt.
        auto event = events_rx.try_recv();
        co_return event ? describe(*event) : "nothing";
    };
    // "unknown" stands where no provider is named, and "-" where no key variable is. The message
    // alone does not decide: "bad agent" becomes a ConfigError once and stays an error twice. A
    // reply without a state counts as an error as well, and the last answer shows that a good
    // state passes through.
    const std::vector<std::string> expected = {
        "MissingKey unknown -",
        "MissingKey unknown K",
        "MissingKey unknown -",
        "error session/start failed: [401] sign in",
        "ConfigError bad agent",
        "error session/start failed: [invalid_params] bad agent",
        "error session/start failed: [invalid_params] bad agent",
        "error session/start response missing state",
        "error session/start response missing state",
        R"(state {"session":{"id":"fine"}})",
    };
    // A mismatch does not stop the loop, so later answers stay lined up with their expected texts.
    for (const auto& want : expected) EXPECT_EQ(run(attempt()), want);
}

TEST_F(StartupReplayTest, StartFailsAsTransportWhenTheAppServerIsGone) {
    // The only scripted step is an exit with status 0, so even an orderly end of the process has
    // to come back as an error when no reply was given.
    Json fixture = on_start(Json::array({Json{{"type", "exit"}, {"status", 0}}}));
    auto spawned = start(fixture);
    auto [events_tx, events_rx] = event_channel();
    auto attempt = [&]() -> asio::awaitable<std::string> {
        auto state = co_await attach::start_session(*spawned.client, server::types::AgentConfig{});
        std::optional<std::string> failure;
        try {
            // The text stays "no failure" if a state arrives or the error is turned into an event,
            // so the check below also proves that a lost connection is thrown.
            if (!state) co_await handle_start_error(std::move(state.error()), events_tx);
        } catch (const Error& e) {
            failure = e.full();
        }
        co_return failure.value_or("no failure");
    };
    // The bracket holds "transport" where the other failures carry the code of the reply.
    EXPECT_EQ(run(attempt()), "session/start failed: [transport] app-server closed");
}

// Nobody receives any more: the first send ends the handshake, and nothing after it is
// asked of the app-server.
TEST_F(StartupReplayTest, ClosedEventReceiverEndsTheHandshake) {
    auto spawned = start(load_fixture("trust_prompt.json"));
    auto [events_tx, events_rx] = event_channel();
    // The sending end stays alive in this scope, so the failure cannot come from a closed gate.
    auto [gate_tx, gate_rx] = trust_gate();
    // Closed before the handshake begins. The first three messages need no event, so they still go
    // out, and the trust prompt is the first send to fail.
    events_rx.close();
    HandshakeParams params;
    params.cwd = "/srv/project";
    auto body = [&]() -> asio::awaitable<std::string> {
        std::optional<std::string> failure;
        try {
            // Awaits handshake_inner itself, so that its Error arrives in the catch below instead
            // of ending inside a detached coroutine.
            co_await handshake_inner(std::move(params), spawned.client, events_tx, std::move(gate_rx));
        } catch (const Error& e) {
            failure = e.full();
        }
        co_return failure.value_or("no failure");
    };
    EXPECT_EQ(run(body()), "startup event receiver closed");
    std::vector<std::string> methods;
    for (const auto& line : recorded()) methods.push_back(Json::parse(line)["method"].get<std::string>());
    // No workspace/trust/decision and no session/start: the handshake stopped at the prompt.
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "initialized", "workspace/trust/status"}));
}

}  // namespace
}  // namespace qarv::startup
