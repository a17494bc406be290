// Whole browser sign-in attempts on a virtual clock, against a stand-in console.
#include "credentials/auth/sign_in_flow.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <set>

#include "common/log.hpp"
#include "credentials/auth/browser_sign_in.hpp"
#include "rt/time.hpp"
#include "support/env.hpp"
#include "support/http_stub.hpp"
#include "support/run_task.hpp"
#include "support/scratch.hpp"

namespace qarv::credentials::auth {
namespace {

using namespace std::chrono_literals;
using test::HttpStub;
using sign_in_flow::FlowDeps;

// Turns an event into one line of text, so that a whole stream can be compared as a list of
// strings and a mismatch is readable.
std::string describe(const SignInEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, UrlReady>) return "UrlReady " + e.url;
            if constexpr (std::is_same_v<E, Progress>) {
                // Indexed by the numeric value of the stage, so the names must keep the order of
                // the enum; a stage beyond the fourth would read past the end.
                constexpr const char* kNames[] = {"OpeningBrowser", "WaitingForUser", "Finishing", "Done"};
                return std::string("Progress ") + kNames[static_cast<int>(e.stage)];
            }
            if constexpr (std::is_same_v<E, Completed>) return "Completed " + e.api_key;
            if constexpr (std::is_same_v<E, Failed>) return "Failed " + e.message;
        },
        event);
}

// A fixed date, so that expiry times and the virtual clock do not depend on when the tests run.
const std::chrono::system_clock::time_point kStart = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};

// Runs whole attempts with the flow's clock, waiting, random source, browser and environment
// replaced, while its HTTP requests go to a local stub server. The replacements read the fixture's
// members when they are called, so a test sets those members and the stub's replies first and then
// calls attempt.
class FlowTest : public ::testing::Test {
protected:
    // A clock that moves only when the flow waits; every wait is recorded.
    FlowDeps deps() {
        FlowDeps d;
        d.now = [this] { return now; };
        d.sleep = [this](std::chrono::milliseconds span) -> asio::awaitable<void> {
            // Recorded before any blocking, because attempt watches this list to learn that the
            // flow has reached a wait.
            sleeps.push_back(span);
            if (block_sleeps) co_await rt::sleep_for(1h);  // until the task is aborted
            // The clock jumps by the whole span, so minutes of polling pass without real waiting.
            now += span;
            // Gives up the thread once, as a real sleep would, so that the coroutine reading the
            // events can run in between.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        };
        d.random = [this](std::span<std::uint8_t> out) {
            if (!random_works) return false;
            // A repeatable pattern of 1, 8, 15 and so on. The cast wraps at 256, so index 37 gives
            // 260 - 256 = 4.
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
            return true;
        };
        d.open_url = [this](std::string_view url) { opened.emplace_back(url); };
        d.env = test::fake_env(env);
        return d;
    }

    // Sets the create reply; the process expires `lifetime` after the start.
    void script_create(std::chrono::seconds lifetime = 3600s) {
        // The addresses in the reply must point back to the stub, or the flow would poll some
        // other host.
        const std::string base = server.base();
        // Counted from kStart, not from the current virtual time, so a test that runs several
        // attempts has to set the clock back. A negative lifetime gives a process that has expired
        // before it begins.
        const std::string expires = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", kStart + lifetime);
        server.on("POST", "/qarv/sign-in",
                  {{.body = R"({"process_id":"p-9","sign_in_url":")" + base +
                            R"(/pellorin/cli/authenticate?process_id=p-9","expires_at":")" + expires +
                            R"(","poll_url":")" + base + R"(/qarv/sign-in/p-9/poll"})"}});
        server.on("POST", "/qarv/sign-in/p-9/exchange", {{.body = R"({"api_key":"sk-secret-key"})"}});
    }
    // The replies are listed in the order in which the polls are to receive them.
    void script_polls(std::vector<HttpStub::Reply> replies) { server.on("GET", "/qarv/sign-in/p-9/poll", std::move(replies)); }
    static HttpStub::Reply pending() { return {.body = R"({"status":"pending"})"}; }
    static HttpStub::Reply broken() { return {.status = 500}; }
    static HttpStub::Reply completed() { return {.body = R"({"status":"completed","exchange_token":"xt-secret"})"}; }

    // Runs one attempt; `abort_after` aborts it once that many events have arrived.
    std::vector<std::string> attempt(std::optional<std::size_t> abort_after = std::nullopt,
                                     std::string api_base = "") {
        // Empty selects the stub itself; another value lets a test check how the API base is
        // judged.
        if (api_base.empty()) api_base = server.base();
        auto handle = browser_sign_in::spawn(io.get_executor(), server.base(), api_base, false, false, deps());
        // Captures by reference, which works because run_task returns only when this coroutine has
        // finished, while the closure and the locals are still there.
        auto collect = [&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            // An empty event marks the end of the stream. Reading goes on after an abort as well,
            // so an event sent too late would show up in the result.
            while (auto event = co_await handle.recv()) {
                seen.push_back(describe(*event));
                // Events can arrive before the flow starts to wait, so the abort is held back
                // until a sleep is recorded. The loop gives up after 250 x 20 ms, or 5 seconds of
                // real time.
                if (abort_after && seen.size() == *abort_after) {
                    // Let the flow reach its next wait first.
                    for (int i = 0; i < 250 && sleeps.empty(); ++i) co_await rt::sleep_for(20ms);
                    handle.abort();
                }
            }
            co_return seen;
        };
        return test::run_task(io, collect());
    }

    std::size_t polls() const {
        std::size_t n = 0;
        // Of the scripted requests only the poll is a GET. The stub's list keeps growing during a
        // test, so a test with several attempts has to compare differences.
        for (const auto& r : server.requests()) n += r.method == "GET";
        return n;
    }

    asio::io_context io;
    HttpStub server;
    std::map<std::string, std::string> env;
    std::chrono::system_clock::time_point now = kStart;
    std::vector<std::chrono::milliseconds> sleeps;
    // Addresses the flow asked to open; no browser is started.
    std::vector<std::string> opened;
    // Makes a wait last in real time, so that an abort catches the flow in the middle of it.
    bool block_sleeps = false;
    // False makes the random source report failure and leave the buffer untouched.
    bool random_works = true;
};

// The first poll goes out without a wait before it, which is why two polls need just one pause of
// 3 seconds. The second pause separates the Done event from Completed, which carries the key.
TEST_F(FlowTest, SucceedsAndCompletesTwoSecondsAfterDone) {
    script_create();
    script_polls({pending(), completed()});
    const std::string url = server.base() + "/pellorin/cli/authenticate?process_id=p-9";
    EXPECT_EQ(attempt(), (std::vector<std::string>{"UrlReady " + url, "Progress OpeningBrowser",
                                                   "Progress WaitingForUser", "Progress Finishing", "Progress Done",
                                                   "Completed sk-secret-key"}));
    EXPECT_EQ(opened, std::vector<std::string>{url});
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{3s, 2s}));  // one pending poll, then Done -> Completed
    EXPECT_EQ(polls(), 2u);
}

TEST_F(FlowTest, PollOutcomes) {
    const std::vector<std::string> waiting = {"Progress OpeningBrowser", "Progress WaitingForUser"};
    struct Case {
        const char* name;
        std::vector<HttpStub::Reply> polls;
        std::chrono::seconds lifetime;
        std::string last;   // the final event
        // Counts the polls of this case alone; 0 shows that an expired process is not polled even
        // once.
        std::size_t polls_sent;
    };
    // With 7 seconds to live, polls at 0, 3 and 6 seconds fit and a fourth would come at 9. Three
    // failures in a row end the attempt, so the completed reply behind them is never fetched. A
    // pending reply restarts that count: two failures, one pending, two failures and the completed
    // reply make six polls. Status texts are case-sensitive, so "Completed" is unknown.
    const Case cases[] = {
        {"pending until expiry", {pending()}, 7s, "Failed Browser sign-in expired.", 3},
        {"already expired", {pending()}, -10s, "Failed Browser sign-in expired.", 0},
        {"gone", {{.status = 410}}, 3600s, "Failed Browser sign-in expired.", 1},
        {"expired", {{.body = R"({"status":"expired"})"}}, 3600s, "Failed Browser sign-in expired.", 1},
        {"denied", {{.body = R"({"status":"denied"})"}}, 3600s, "Failed Browser sign-in was denied.", 1},
        {"error", {{.body = R"({"status":"error"})"}}, 3600s, "Failed Sign-in failed.", 1},
        {"error with text", {{.body = R"({"status":"error","message":"Nope."})"}}, 3600s, "Failed Nope.", 1},
        {"capital C", {{.body = R"({"status":"Completed"})"}}, 3600s, "Failed Unknown poll status.", 1},
        {"no token", {{.body = R"({"status":"completed"})"}}, 3600s, "Failed Missing exchange token.", 1},
        {"three failures", {broken(), broken(), broken(), completed()}, 3600s, "Failed Browser sign-in poll failed.", 3},
        {"count reset by pending", {broken(), broken(), pending(), broken(), broken(), completed()}, 3600s,
         "Completed sk-secret-key", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = polls();
        script_create(c.lifetime);
        script_polls(c.polls);
        // The previous case has moved the clock, while the new expiry is again counted from
        // kStart.
        now = kStart;
        sleeps.clear();
        auto seen = attempt();
        // The address, two progress events and a final one make at least four. It is fatal because
        // the range below needs the first three to exist.
        ASSERT_GE(seen.size(), 4u);
        // Skips the address at index 0 and compares the two events after it; even a process that
        // has already expired shows them.
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.begin() + 3), waiting);
        EXPECT_EQ(seen.back(), c.last);
        EXPECT_EQ(polls() - before, c.polls_sent);
    }
}

TEST_F(FlowTest, FailuresBeforeAnyUrl) {
    struct Case {
        const char* name;
        bool random;
        std::string api_base;
        std::string failed;
    };
    // The expected stream is the failure alone, so no address may be announced before it.
    const Case cases[] = {
        {"random source broken", false, "", "Failed system RNG unavailable"},
        {"create refused", true, "", "Failed Failed to start browser sign-in."},
        {"insecure API base", true, "http://console.example",
         "Failed Failed to start browser sign-in: the sign-in address must use https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        random_works = c.random;
        // The refusal is scripted in each case, but only "create refused" ends because of it. The
        // other two report their own reason.
        server.on("POST", "/qarv/sign-in", {{.status = 503}});
        EXPECT_EQ(attempt(std::nullopt, c.api_base), std::vector<std::string>{c.failed});
    }
}

TEST_F(FlowTest, AbortDuringAWaitEndsTheStreamWithoutFailed) {
    script_create();
    script_polls({pending()});
    block_sleeps = true;
    // The third event is WaitingForUser. The first poll is then answered with pending and the flow
    // blocks in its wait, where the abort reaches it.
    auto seen = attempt(3);
    // Still three after the abort: the stream just ends, and the caller is not told of a failure
    // it caused itself.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "Progress WaitingForUser");
    EXPECT_EQ(polls(), 1u);
}

// The address is built from the default console address, although attempt passes the stub's. The
// stream ends after the waiting step with neither Completed nor Failed, and the browser hook is
// still called.
TEST_F(FlowTest, ReplayModeShowsTheFirstStepsWithoutTraffic) {
    env["QARV_REPLAY_FIXTURE"] = "";
    const std::string url = std::string(kDefaultConsoleUrl) + "/pellorin/cli/authenticate?process_id=replay";
    EXPECT_EQ(attempt(), (std::vector<std::string>{"UrlReady " + url, "Progress OpeningBrowser",
                                                   "Progress WaitingForUser"}));
    EXPECT_EQ(opened, std::vector<std::string>{url});
    EXPECT_TRUE(server.requests().empty());
}

// Every record written while a whole flow runs at the most verbose level.
std::string g_log;
// Joins the target, the message and the text of quoted fields into one string that can be
// searched; fields of other kinds are not copied.
void capture(log::Level, std::string_view target, std::string_view message, std::span<const log::Field> fields) {
    g_log += std::string(target) + " " + std::string(message);
    for (const auto& f : fields)
        if (auto* q = std::get_if<log::Quoted>(&f.value)) g_log += " " + q->text;
    g_log += "\n";
}
// Accepts each level and target, so that the most detailed records reach capture too.
bool everything(log::Level, std::string_view) noexcept { return true; }

TEST_F(FlowTest, NoSecretReachesTheLog) {
    // Static, so the address handed to the logger stays valid beyond this test's stack frame.
    static const log::Sink sink{capture, everything};
    const log::Sink* previous = log::current_sink();
    log::set_sink(&sink);
    g_log.clear();
    script_create();
    // Puts a failed poll, a pending one and the completed one into a single attempt, so that the
    // records of all three paths are searched.
    script_polls({broken(), pending(), completed()});
    auto seen = attempt();
    // Restored before the first ASSERT, which would otherwise leave the test early with the
    // capturing sink still installed.
    log::set_sink(previous);
    ASSERT_EQ(seen.back(), "Completed sk-secret-key");
    // The exchange follows the last poll, so it is the final request of a completed attempt.
    const auto exchange = server.requests().back();
    // The name code_verifier has 13 characters, and the closing quote, colon and opening quote
    // after it make 16. The verifier itself is 86 characters long.
    const std::string verifier = exchange.body.substr(exchange.body.find("code_verifier") + 16, 86);
    for (const std::string& secret : {std::string("sk-secret-key"), std::string("xt-secret"), verifier})
        EXPECT_EQ(g_log.find(secret), std::string::npos) << secret;
}

TEST(Pkce, KnownVectorAndFreshPairs) {
    // RFC 7636, appendix B.
    const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,  125, 216, 173, 187, 186,
                                   22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    // 32 bytes are 256 bits, which take 43 characters of 6 bits each; no padding is added.
    EXPECT_EQ(sign_in_flow::base64url(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(sign_in_flow::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The 24 bits split into the values 62, 63, 62 and 63. These are the two places where the URL
    // alphabet differs from plain base64, with - and _ instead of + and /.
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(sign_in_flow::base64url(bytes), "-_-_");
    // The real dependencies, so the pairs below come from the real random source and not from the
    // fixture's pattern.
    const auto deps = sign_in_flow::default_deps();
    std::set<std::string> verifiers;
    for (int i = 0; i < 4; ++i) {
        auto pair = sign_in_flow::generate_pkce_pair(deps);
        ASSERT_TRUE(pair);
        // 86 characters hold 64 bytes, since 512 bits need 85.3 characters of 6 bits, rounded up.
        // The challenge is a 32-byte SHA-256 digest and so has 43.
        EXPECT_EQ(pair->verifier.size(), 86u);
        EXPECT_EQ(pair->challenge.size(), 43u);
        EXPECT_EQ(pair->challenge, sign_in_flow::pkce_challenge(pair->verifier));
        // Also rules out the padding sign =, which is not in the permitted alphabet.
        for (const std::string* s : {&pair->verifier, &pair->challenge})
            EXPECT_EQ(s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos);
        verifiers.insert(pair->verifier);
    }
    // A set drops duplicates, so four entries mean that the four verifiers all differ.
    EXPECT_EQ(verifiers.size(), 4u);
}

}  // namespace
}  // namespace qarv::credentials::auth
