// The wizard's action runner over qarv-replay, with sign-in tasks on a test channel.
#include "setup/wizard_actions.hpp"

#include <gtest/gtest.h>

#include "common/secrets.hpp"
#include "observability/logging.hpp"
#include "rt/time.hpp"
#include "support/replay_client.hpp"
#include "setup/exit.hpp"
#include "setup/wizard/submit.hpp"
#include "support/env.hpp"
#include "support/http_stub.hpp"

namespace qarv::setup::wizard_actions {
namespace {

using namespace ::qarv::setup::wizard;
using server::json::Json;

// Sign-in tasks the runner starts: each gets a channel the test feeds, and
// runs until it is aborted.
struct WizardSignInFake {
    // Keeps the sending ends beyond the start call that creates them.
    std::vector<rt::Sender<credentials::auth::SignInEvent>> senders;
    // Handles in starting order, so index 0 is the first attempt and index 1 the retry.
    std::vector<rt::TaskHandle> tasks;
    // The base URL that each start was given.
    std::vector<std::string> bases;

    // The callback captures `this`, so the fake must outlive the returned deps. As a fixture
    // member it outlives those that a test body holds.
    ActionDeps deps(EnvLookup env) {
        ActionDeps d;
        d.start_sign_in = [this](const asio::any_io_executor& ex, std::string_view base, std::string_view, bool,
                                 bool) {
            auto [tx, rx] = rt::channel<credentials::auth::SignInEvent>(4);
            senders.push_back(tx);
            bases.emplace_back(base);
            // The lambda object is gone once this statement ends, while the coroutine runs on.
            // That works only because it captures nothing; a captured variable would dangle. The
            // hour's sleep keeps the task unfinished unless it is aborted.
            tasks.push_back(rt::spawn(ex, []() -> asio::awaitable<void> {
                co_await rt::sleep_for(std::chrono::hours(1));
            }()));
            return credentials::auth::SignInHandle(std::move(rx), tasks.back());
        };
        // Reports that copying failed, so no test touches a real clipboard.
        d.copy = [](std::string_view) { return false; };
        d.env = std::move(env);
        return d;
    }
};

class WizardActionsTest : public server::process::testing::ReplayClientTest {
protected:
    // The params of every recorded request of `method`, in order.
    std::vector<Json> sent(const std::string& method) const {
        std::vector<Json> out;
        for (const auto& line : recorded()) {
            Json v = Json::parse(line);
            // A recorded line without a method compares as an empty string and is skipped.
            if (v.value("method", "") == method) out.push_back(v["params"]);
        }
        return out;
    }
    // Submits the fixed key "sk-secret" with an empty sign-in slot and returns the ending. It
    // throws when the action leaves the wizard open, because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    Close submit(OnboardingState& state, server::process::Client& client, const ActionDeps& deps) {
        SignInSlot slot;
        auto close = run(handle_onboarding_action(Action{Action::SubmitApiKey{"sk-secret"}}, state, slot, client, deps));
        if (!close) throw std::runtime_error("no ending");
        return std::move(*close);
    }
    WizardSignInFake fake;
};

// Each argument is a bare JSON member, such as `"result":{"outcome":"completed"}`, spliced in
// after the method name; braces around it would break the parse.
Json wizard_fixture(const char* store, const char* submit) {
    return Json::parse(std::string(R"({"version":1,"replies":[{"method":"setup/store-credential",)") + store +
                       R"(},{"method":"setup/submit-choices",)" + submit + "}]}");
}

// Storing the key comes first, and the choices are sent only if that reply is `completed` or
// `save_error`. A key that could not be saved therefore becomes a warning and does not stop the
// run, while `env_var_error` and error replies end it at once.
TEST_F(WizardActionsTest, StoreAndSubmitEndings) {
    struct EndingCase {
        const char* store;
        const char* submit;
        std::size_t close;  // Close variant index
        std::vector<std::string> messages;
        bool submitted;
    };
    const std::string save = setup::exit::save_warning_message("disk");
    const std::string config = setup::exit::provider_config_warning("a; b");
    // An ending of 1 is completed, 2 is the bad variable name, 3 an app-server without the method
    // and 4 any other error. Both -32601, the JSON-RPC code for an unknown method, and the string
    // `method_not_found` lead to 3. In the second row the failures "a" and "b" are joined as "a;
    // b", and the save warning comes before the config warning.
    const std::vector<EndingCase> cases = {
        {R"("result":{"outcome":"completed"})", R"("result":{"outcome":"completed"})", 1, {}, true},
        {R"("result":{"outcome":"save_error","detail":"disk"})",
         R"("result":{"outcome":"provider_config_error","failures":["a","b"]})", 1, {save, config}, true},
        {R"("result":{"outcome":"env_var_error","detail":"BAD"})", R"("result":{"outcome":"completed"})", 2, {},
         false},
        {R"("error":{"code":-32601,"message":"no"})", R"("result":{"outcome":"completed"})", 3, {}, false},
        {R"("error":{"code":-32000,"message":"boom"})", R"("result":{"outcome":"completed"})", 4, {}, false},
        {R"("result":{"outcome":"completed"})", R"("error":{"code":"method_not_found","message":"no"})", 3, {},
         true},
        // The key stays stored; the ending is a failure all the same.
        {R"("result":{"outcome":"completed"})", R"("error":{"code":-32000,"message":"late"})", 4, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.store) + " / " + c.submit);
        // The counts below are per case, so no requests from the previous case may remain in the
        // record.
        std::filesystem::remove(record_path());
        auto spawned = start(wizard_fixture(c.store, c.submit));
        OnboardingState state;
        state.open = true;
        const Close close = submit(state, *spawned.client, fake.deps(test::fake_env({})));
        EXPECT_EQ(close.kind.index(), c.close);
        if (const auto* done = std::get_if<Close::Completed>(&close.kind)) {
            EXPECT_EQ(done->messages, c.messages);
            EXPECT_FALSE(state.open);
        }
        // An error text can end up on the screen, so the key must not be part of it.
        if (const auto* failed = std::get_if<Close::Failed>(&close.kind)) {
            EXPECT_EQ(failed->message.find("sk-secret"), std::string::npos);
        }
        // The record is read only after the input is closed and the replay's notifications have
        // ended, so that its requests are all in by then.
        spawned.client->close_stdin();
        run(until_disconnected(spawned.notifications));
        EXPECT_EQ(sent("setup/submit-choices").size(), c.submitted ? 1u : 0u);
        ASSERT_EQ(sent("setup/store-credential").size(), 1u);
        // Compares the serialized text, so the order of the members matters as well as their
        // values.
        EXPECT_EQ(sent("setup/store-credential")[0].dump(),
                  R"({"provider":"zorvane","apiKey":"sk-secret","customDomain":false})");
    }
}

TEST_F(WizardActionsTest, ATypedKeyEchoedByTheAppServerIsNotLogged) {
    // A key of no known shape: only its being remembered keeps it out.
    const std::string key = "zk-typed-4f1c9e2a";
    // The error message must repeat `key` letter for letter; if one is changed without the other,
    // the search for the key below can no longer find a leak.
    auto spawned = start(wizard_fixture(R"("error":{"code":-32000,"message":"rejected zk-typed-4f1c9e2a"})",
                                        R"("result":{"outcome":"completed"})"));
    // Has to exist before the action runs, or the records it logs would be missed.
    observability::logging::Capture capture;
    OnboardingState state;
    state.open = true;
    SignInSlot slot;
    const ActionDeps deps = fake.deps(test::fake_env({}));
    auto close = run(handle_onboarding_action(Action{Action::SubmitApiKey{key}}, state, slot, *spawned.client, deps));
    ASSERT_TRUE(close);
    EXPECT_TRUE(std::holds_alternative<Close::Failed>(close->kind));
    // Guards the check for the key: had the error not been logged at all, no record would hold the
    // key and the test would pass without proving anything.
    bool logged = false;
    for (const auto& r : capture.records()) {
        logged = logged || r.body.find("rejected") != std::string::npos;
        EXPECT_EQ(r.body.find(key), std::string::npos) << r.body;
    }
    EXPECT_TRUE(logged);
    spawned.client->close_stdin();
    run(until_disconnected(spawned.notifications));
    // Remembered secrets are not tied to this fixture, so they are cleared here to keep them from
    // affecting later tests.
    secrets::forget_all();
}

// A lookup needs both a custom console and a provider that differs from the one at launch. The
// first case changes the provider but keeps the default console, and so sends no request.
TEST_F(WizardActionsTest, TenantLookupOnlyForAChangedCustomConsole) {
    test::HttpStub http;
    http.on("GET", "/api/qarv/whoami", {{.body = R"({"api_base":"https://api.tenant.example/","qarv_base":"x"})"}});
    struct LookupCase {
        const char* name;
        bool custom_console;
        bool changed;
        bool looked_up;
    };
    const LookupCase cases[] = {
        {"default console", false, true, false},
        {"custom console as launched", true, false, false},
        {"custom console, changed", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One stub serves all the cases and its request list keeps growing, so each case counts
        // from where the last one stopped.
        const std::size_t before = http.requests().size();
        std::filesystem::remove(record_path());
        auto spawned = start(wizard_fixture(R"("result":{"outcome":"completed"})", R"("result":{"outcome":"completed"})"));
        OnboardingState state;
        if (c.custom_console) state.context.console_base_url = http.base();
        // The order matters: the launch copy is taken after the console is set and before the
        // provider is touched, so the two states differ only in cases marked as changed.
        state.launch = state.context;
        if (c.changed) state.context.provider.browser_auth_base_url = http.base();
        const Close close = submit(state, *spawned.client, fake.deps(test::fake_env({})));
        EXPECT_TRUE(close.is<Close::Completed>());
        spawned.client->close_stdin();
        run(until_disconnected(spawned.notifications));
        EXPECT_EQ(http.requests().size() - before, c.looked_up ? 1u : 0u);
        const auto choices = sent("setup/submit-choices");
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0]["provider"]["apiBase"],
                  c.looked_up ? "https://api.tenant.example/v1" : "https://api.zorvane.ai/v1");
        EXPECT_EQ(choices[0]["qarvBaseUrl"], "https://chat.zorvane.ai");  // "x" is refused
        // No theme was chosen, so the member is left out entirely and not sent as null or empty.
        EXPECT_FALSE(choices[0].contains("theme"));
    }
    // `back()` on an empty list would be undefined, so the test stops here if no lookup took
    // place.
    ASSERT_FALSE(http.requests().empty());
    EXPECT_EQ(http.requests().back().headers.at("authorization"), "Bearer sk-secret");
}

// Runs one wizard state through a series of actions, each step building on the one before, so the
// order of the blocks matters.
TEST_F(WizardActionsTest, SignInStartRetryCancelCopyAndTheme) {
    // No replies are needed, as none of these actions submits a key.
    auto spawned = start(Json::parse(R"({"version":1})"));
    auto deps = fake.deps(test::fake_env({}));
    OnboardingState state;
    state.context.provider.browser_auth_base_url = "https://c.example";
    SignInSlot slot;
    // Returns the ending if there is one; an empty result means that the wizard stays open, which
    // is what the EXPECT_FALSE checks rely on.
    auto act = [&](Action a) { return run(handle_onboarding_action(std::move(a), state, slot, *spawned.client, deps)); };

    EXPECT_FALSE(act(Action{Action::StartBrowserSignIn{}}));
    ASSERT_TRUE(slot);
    EXPECT_TRUE(state.sign_in.running);
    EXPECT_EQ(fake.bases, std::vector<std::string>{"https://c.example"});

    // Puts the state by hand where a failed attempt would leave it, so that the retry has
    // something to clear.
    state.sign_in.url = "https://c.example/s";
    state.sign_in.variant = sign_in::SignInVariant::Failure;
    EXPECT_FALSE(act(Action{Action::RetrySignIn{}}));
    ASSERT_EQ(fake.tasks.size(), 2u);
    // Gives the event loop a moment to run; an aborted task is finished only once its cancellation
    // has been processed.
    run([]() -> asio::awaitable<int> { co_await rt::sleep_for(std::chrono::milliseconds(1)); co_return 0; }());
    EXPECT_TRUE(fake.tasks[0].is_finished());  // the failed attempt was aborted
    EXPECT_FALSE(fake.tasks[1].is_finished());
    // Compares the whole state: the retry must reset the old URL and the failure as well, leaving
    // only `running` set.
    EXPECT_EQ(state.sign_in, (sign_in::BrowserSignInState{.running = true}));

    EXPECT_FALSE(act(Action{Action::CopySignInUrl{}}));  // no URL yet: nothing
    EXPECT_FALSE(state.sign_in.url_copied);
    state.sign_in.url = "https://c.example/s";
    EXPECT_FALSE(act(Action{Action::CopySignInUrl{}}));
    // The fake's copy reports failure, yet both flags are expected: the URL is marked as copied
    // and is also shown.
    EXPECT_TRUE(state.sign_in.url_copied && state.sign_in.url_shown);

    EXPECT_FALSE(act(Action{Action::CancelSignIn{}}));
    // Cancelling the sign-in empties the slot but leaves the wizard open, unlike `Cancel` at the
    // end of this test.
    EXPECT_FALSE(slot);
    EXPECT_FALSE(state.sign_in.running);

    // An index outside the theme list is ignored and does not count as a choice.
    EXPECT_FALSE(act(Action{Action::ChooseTheme{99}}));
    EXPECT_FALSE(state.theme_chosen);
    state.theme_index = 16;
    EXPECT_FALSE(act(Action{Action::ChooseTheme{16}}));
    EXPECT_TRUE(state.theme_chosen);
    // The choice is submitted by name: index 16 is sent as "nord".
    EXPECT_EQ(submit::choices(state).theme, "nord");

    // Starts another sign-in so that `Cancel` meets one in progress; it must empty the slot as
    // well as close the wizard.
    EXPECT_FALSE(act(Action{Action::StartBrowserSignIn{}}));
    auto cancelled = act(Action{Action::Cancel{}});
    ASSERT_TRUE(cancelled && cancelled->is<Close::Cancelled>());
    EXPECT_FALSE(slot);
    EXPECT_FALSE(state.open);
}

// Feeds events straight into the state without a channel or a client. The time is passed in, so
// the moment at which the URL arrived can be compared exactly.
TEST(WizardSignInEvents, EventTable) {
    using credentials::auth::SignInStage;
    using sign_in::SignInStep;
    using sign_in::SignInVariant;
    const auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    sign_in::BrowserSignInState s;
    // Left over from an earlier URL; a new one must clear it, since that one has not been copied
    // yet.
    s.url_copied = true;
    EXPECT_TRUE(sign_in::sign_in_actions(s, credentials::auth::UrlReady{"https://u"}, test::fake_env({}), now).empty());
    EXPECT_EQ(s.url, "https://u");
    EXPECT_FALSE(s.url_shown);
    EXPECT_FALSE(s.url_copied);
    EXPECT_EQ(s.url_received_at, now);
    // With QARV_REPLAY_FIXTURE in the environment the URL is shown as soon as it arrives; in the
    // call above it stays hidden at first.
    sign_in::sign_in_actions(s, credentials::auth::UrlReady{"https://v"}, test::fake_env({{"QARV_REPLAY_FIXTURE", ""}}), now);
    EXPECT_EQ(s.url, "https://v");
    EXPECT_TRUE(s.url_shown);

    // `Finishing` and `Done` share a step, so only the variant and the status text tell them
    // apart.
    const std::tuple<SignInStage, SignInStep, SignInVariant, const char*> stages[] = {
        {SignInStage::OpeningBrowser, SignInStep::OpenBrowser, SignInVariant::InProgress, "Opening your browser..."},
        {SignInStage::WaitingForUser, SignInStep::CompleteSignIn, SignInVariant::InProgress,
         "Waiting for you to finish signing in..."},
        {SignInStage::Finishing, SignInStep::FinishSetup, SignInVariant::InProgress, "Finishing setup..."},
        {SignInStage::Done, SignInStep::FinishSetup, SignInVariant::Success, "Sign-in complete"},
    };
    for (const auto& [stage, step, variant, status] : stages) {
        sign_in::BrowserSignInState t;
        sign_in::sign_in_actions(t, credentials::auth::Progress{stage});
        EXPECT_EQ(t.step, step);
        EXPECT_EQ(t.variant, variant);
        EXPECT_EQ(t.status, status);
    }
    // Completion returns an action instead of submitting anything itself: the key goes through the
    // same `SubmitApiKey` path as a typed one.
    auto actions = sign_in::sign_in_actions(s, credentials::auth::Completed{"sk-k"});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<Action::SubmitApiKey>(actions[0].kind).key, "sk-k");

    s.running = true;
    s.url_shown = false;
    sign_in::sign_in_actions(s, credentials::auth::Failed{"Network down"});
    EXPECT_EQ(s.variant, SignInVariant::Failure);
    EXPECT_EQ(s.status, "Network down");
    EXPECT_FALSE(s.running);
    // A failure also reveals the URL, which was hidden just above to prove it.
    EXPECT_TRUE(s.url_shown);
}

// Turns each way of closing into a verdict and a printed text. Only a completed wizard lets the
// run go on; it prints nothing and hands its warnings over in the verdict. Cancelling exits with 0
// and the other endings with 1.
TEST(WizardFinished, EveryEnding) {
    struct FinishCase {
        // A function and not a value, so each ending is built in the loop and passed on as a
        // temporary.
        std::function<Close()> close;
        std::size_t verdict;  // 0 Completed, 1 Exit
        // Read only for `Exit` verdicts; the 0 in the completed row is a filler.
        int code;
        std::string printed;
    };
    // The texts are the unstyled ones, because captured stdout is not a terminal. A failure prints
    // one newline more than `setup_failed_text` returns, which leaves an empty line after it.
    const std::vector<FinishCase> cases = {
        {[] { return Close{Close::Cancelled{}}; }, 1, 0, "\nSetup cancelled. See you next time!\n"},
        {[] { return Close{Close::Completed{{"w1", "w2"}}}; }, 0, 0, ""},
        {[] { return Close{Close::EnvVarError{"BAD"}}; }, 1, 1, setup::exit::env_var_error_text("BAD", false, {})},
        {[] { return Close{Close::Unsupported{}}; }, 1, 1,
         setup::exit::setup_unavailable_text("this app-server does not support the setup methods")},
        {[] { return Close{Close::Failed{"boom"}}; }, 1, 1, "\nSetup failed: boom.\n\n"},
        {[] { return Close{Close::BootEnded{{wizard::boot::SetupBoot::NotStarted{}}}}; }, 1, 1,
         "\nSetup failed: the app-server did not start.\n\n"},
        {[] { return Close{Close::BootEnded{{wizard::boot::SetupBoot::Unsupported{}}}}; }, 1, 1,
         setup::exit::setup_unavailable_text("this app-server does not support the setup methods")},
        {[] { return Close{Close::BootEnded{{wizard::boot::SetupBoot::StatusFailed{"odd"}}}}; }, 1, 1,
         "\nSetup failed: odd.\n\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const SetupVerdict v = onboarding_finished(c.close());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The variant index is checked first, so a wrong verdict cannot slip past the two
        // conditional blocks below, which would simply be skipped.
        ASSERT_EQ(v.kind.index(), c.verdict);
        if (const auto* exit = std::get_if<SetupVerdict::Exit>(&v.kind)) {
            EXPECT_EQ(exit->code, c.code);
        }
        if (const auto* done = std::get_if<SetupVerdict::Completed>(&v.kind)) {
            EXPECT_EQ(done->warnings, (std::vector<std::string>{"w1", "w2"}));
        }
    }
}

}  // namespace
}  // namespace qarv::setup::wizard_actions
