// The MCP server and connector sign-in screens over a recording connection:
// which requests are sent, which results are applied or dropped, the rows and
// help line the user sees, and that every task is given back (in flight 0 at
// the end of each sequence).
#include "mcp/mcp_oauth.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "composer/input.hpp"
#include "connector_auth/connector_auth.hpp"
#include "connector_auth/rows.hpp"
#include "event_loop/event_handler.hpp"
#include "mcp/mcp.hpp"
#include "support/scratch.hpp"
#include "support/tui_buffer.hpp"
#include "ui/connector_auth.hpp"
#include "ui/mcp_oauth.hpp"

namespace qarv::mcp_oauth {
namespace {

using commands::testing::Fakes;
using server::json::Json;

// Puts its own channels into the three screens, so the results of their tasks wait in receivers
// held here until the test calls apply(). That lets a test close or reopen a screen between an
// answer and its effect, which is how the late and stale cases are built.
struct SignInScreens : Fakes {
    rt::Receiver<Event> oauth_rx;
    rt::Receiver<connector_auth::Event> connector_rx;
    rt::Receiver<mcp::Event> mcp_rx;
    // With false the app starts without a session id, and a sign-in that needs one sends nothing.
    explicit SignInScreens(bool with_session = true) : Fakes(with_session) {
        // The sending end goes to the app and the receiving end stays in the fixture. Each of the
        // three screens has its own event type and so its own channel.
        auto [tx, rx] = rt::channel<Event>(8);
        app.mcp_oauth->events = tx;
        oauth_rx = std::move(rx);
        auto [ctx, crx] = rt::channel<connector_auth::Event>(8);
        app.connector_auth->events = ctx;
        connector_rx = std::move(crx);
        auto [mtx, mrx] = rt::channel<mcp::Event>(8);
        app.mcp->events = mtx;
        mcp_rx = std::move(mrx);
    }
    // Repeats until a whole round finds no event. One round is not enough: applying an event on
    // one screen can start work whose result arrives on another, as when a finished sign-in makes
    // the MCP screen read again.
    void apply() {
        for (bool any = true; any;) {
            any = false;
            sent();
            while (auto ev = oauth_rx.try_recv()) {
                apply_event(app, *client, std::move(*ev));
                any = true;
            }
            while (auto ev = connector_rx.try_recv()) {
                connector_auth::apply_event(app, *client, std::move(*ev));
                any = true;
            }
            while (auto ev = mcp_rx.try_recv()) {
                mcp::apply_event(app, *client, std::move(*ev));
                any = true;
            }
        }
    }
    // Applies what the key set off before returning, so a check right after it sees a settled
    // state. Results already waiting in a channel are applied after the key is handled, not
    // before.
    void key(tui::KeyCode code) { input::handle_mcp_oauth_key(app, *client, tui::KeyEvent{code}); apply(); }
    void connector_key(tui::KeyCode code) {
        input::handle_connector_auth_key(app, *client, tui::KeyEvent{code});
        apply();
    }
    // The MCP screen's read after a close, answered with an empty catalogue.
    void answer_read(Json sources = Json::array()) {
        // Both catalogue reads are answered before the events are applied, because the MCP screen
        // asks for the two together. Leaving one open would keep the in-flight count above 0.
        reply("mcp_catalog/read", Json{{"mcp", {{"sources", std::move(sources)}}}});
        reply("connector_catalog/read", Json::object());
        apply();
    }
    void announce(const std::string& url) {
        // The URL arrives as a notification, apart from the login's own reply. It is applied
        // directly, so the test needs no apply() to see it.
        event_handler::apply_notification(app, *client, {"mcp_catalog/authUrl", Json{{"url", url}}});
    }
    // Answers the first request of `method`, however many followed it; a
    // failure without a result.
    void answer_first(const std::string& method, std::optional<Json> result = std::nullopt) {
        sent();
        // Requests are kept in the order they were sent, so the first match is the oldest.
        // Completing it by its id lets a newer request of the same method stay open.
        for (const auto& r : requests) {
            if (r.method != method) continue;
            if (result) {
                client->connection()->pending.complete(r.id, server::process::Reply(std::move(*result)));
                return;
            }
            server::types::RpcError error;
            error.code = -32000;
            error.message = "late";
            client->connection()->pending.complete(
                r.id, tl::unexpected(server::process::RequestFailure::rpc(std::move(error))));
            return;
        }
        // Records the failure without ending the test, since a helper cannot return from its
        // caller.
        ADD_FAILURE() << method << " was not sent";
    }
    std::size_t count(const std::string& method) {
        std::size_t n = 0;
        // The comparison adds 1 for each request of that method and 0 for the others.
        for (const auto& m : methods()) n += m == method;
        return n;
    }
    // Reads the first row without checking for an empty list, so it relies on rows() giving at
    // least one. A first row that is not a note gives an empty string.
    std::string first_row() const {
        const auto all = rows(app.mcp_oauth);
        const auto* note = std::get_if<Note>(&all.front().item);
        return note ? note->text : std::string();
    }
};

// Counts the log lines that mention open_url. A log that does not exist yet yields no lines and so
// 0, which the tests rely on after removing it.
std::size_t oauth_opened(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("open_url") != std::string::npos;
    return n;
}

TEST(McpOAuth, LateRepliesAreDropped) {
    // reopen decides whether the late answer meets a closed screen or a new login for the same
    // server, which the name alone could not tell apart.
    struct LateCase {
        const char* name;
        bool reopen;
    };
    for (const LateCase c : {LateCase{"closed", false}, LateCase{"closed and reopened", true}}) {
        SCOPED_TRACE(c.name);
        SignInScreens f;
        open(f.app, *f.client, "beta");
        f.apply();
        // Compares the whole parameter object, so an extra or renamed field would fail too.
        ASSERT_EQ(f.last("mcp_catalog/login")->params.dump(), R"({"sessionId":"s-1","name":"beta"})");
        EXPECT_EQ(help_text(f.app.mcp_oauth), "Preparing authentication...  R Retry  Backspace Back");
        f.key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
        EXPECT_FALSE(f.app.mcp_oauth->open);
        EXPECT_EQ(f.count("mcp_catalog/read"), 1u);  // the MCP screen is read again
        if (c.reopen) open(f.app, *f.client, "beta");
        // A copy of the state, not a reference, so the comparisons below can notice a change.
        const auto before = *f.app.mcp_oauth;
        // The first login answers with a failure: neither screen state changes.
        f.answer_first("mcp_catalog/login");
        f.apply();
        EXPECT_EQ(f.app.mcp_oauth->open, before.open);
        // RetryAndFailure shows that a failure sets this flag when it belongs to the current
        // login. Here it belongs to the earlier one, so the flag must stay false even though a
        // screen may be open.
        EXPECT_EQ(f.app.mcp_oauth->failed, false);
        EXPECT_EQ(f.app.mcp_oauth->status, before.status);
        EXPECT_EQ(f.app.mcp_oauth->pending, before.pending);
        // Reopening sent a second login, which is still waiting. It has to be answered as well, or
        // its task would stay in the in-flight count checked at the end.
        if (c.reopen) {
            dismiss(f.app);
            f.reply("mcp_catalog/login", Json::object());
        }
        f.answer_read();
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

TEST(McpOAuth, RetryAndFailure) {
    SignInScreens f;
    open(f.app, *f.client, "beta");
    f.apply();
    // The attempt number shows whether R really started a new login: it stays the same while one
    // is pending and rises by 1 after the failure.
    const auto first = f.app.mcp_oauth->attempt;
    f.key(tui::KeyCode::ch(U'R'));  // pending: nothing is sent
    EXPECT_EQ(f.count("mcp_catalog/login"), 1u);
    EXPECT_EQ(f.app.mcp_oauth->attempt, first);
    f.fail("mcp_catalog/login", -32000, "boom");
    f.apply();
    EXPECT_TRUE(f.app.mcp_oauth->failed);
    EXPECT_EQ(help_text(f.app.mcp_oauth), "mcp_catalog/login failed  R Retry  Backspace Back");
    // An authUrl after the failure stores the URL, but the failure row stays.
    f.announce("https://auth.example/b");
    EXPECT_EQ(f.app.mcp_oauth->url, "https://auth.example/b");
    EXPECT_EQ(f.first_row(), "Authentication failed. Press R to retry.");
    // The stored URL brings no actions with it: the failure note is the only row, and the detail
    // stays empty.
    EXPECT_EQ(rows(f.app.mcp_oauth).size(), 1u);
    EXPECT_EQ(detail(f.app.mcp_oauth), "");
    // Lower case works like upper case. The new attempt also drops the stored URL, which came from
    // the failed one, and the first row returns to its starting text.
    f.key(tui::KeyCode::ch(U'r'));
    EXPECT_EQ(f.count("mcp_catalog/login"), 2u);
    EXPECT_EQ(f.app.mcp_oauth->attempt, first + 1);
    EXPECT_FALSE(f.app.mcp_oauth->url.has_value());
    EXPECT_EQ(f.first_row(), "Starting OAuth login...");
    // Success: "Connecting...", then the MCP screen is rediscovered and read,
    // and its read ends this screen.
    f.reply("mcp_catalog/login", Json::object());
    f.apply();
    EXPECT_EQ(f.app.mcp_oauth->status, "Connecting...");
    EXPECT_TRUE(f.app.mcp_oauth->open);
    // The rediscovery is answered step by step, with the events applied after each reply: the
    // session's readiness, the connector refresh, the MCP refresh and finally the reads. The
    // sign-in screen stays open until those reads arrive.
    f.reply("session/ready/wait", Json::object());
    f.apply();
    f.reply("connector_catalog/refresh", Json::object());
    f.apply();
    f.reply("mcp_catalog/refresh", Json::object());
    f.apply();
    // The catalogue now lists beta as connected; once it is applied, the sign-in screen is gone
    // and the MCP screen is open.
    f.answer_read(Json::array({Json{{"name", "beta"}, {"kind", "server"}, {"transport", "http"},
                                    {"status", "connected"}, {"tools", Json::array()}}}));
    EXPECT_FALSE(f.app.mcp_oauth->open);
    EXPECT_TRUE(f.app.mcp->open);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpOAuth, WithoutASessionRStillRetries) {
    SignInScreens f(false);
    open(f.app, *f.client, "beta");
    f.apply();
    EXPECT_EQ(f.count("mcp_catalog/login"), 0u);
    // No login was sent, so nothing may be marked as pending. Otherwise R would be ignored here,
    // as it is during a running login.
    EXPECT_FALSE(f.app.mcp_oauth->pending);
    // The session appears while the screen is open, and R must then send the first login.
    f.app.session.id = "s-1";
    f.key(tui::KeyCode::ch(U'r'));
    EXPECT_EQ(f.count("mcp_catalog/login"), 1u);
    f.reply("mcp_catalog/login", Json::object());
    // The key is handled before the waiting events are applied, so the login's success meets a
    // screen that has just closed. Its task must still be given back.
    f.key(tui::KeyCode::of(tui::KeyCode::Type::Backspace));
    f.answer_read();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpOAuth, ActionsOpenOnlyWebPages) {
    test::ScratchDir dir;
    const auto log = dir.path() / "actions.jsonl";
    // With this variable set, opening a page shows up as a line in the log, which the test counts.
    test::ScopedEnv env("QARV_E2E_ACTION_LOG", log.string());
    // opened is the number of log lines expected after Enter; show_url tells whether the screen
    // falls back to showing the address.
    struct UrlCase {
        const char* url;
        std::size_t opened;
        const char* status;
        bool show_url;
    };
    // The https address is opened and reported as such. The javascript one is not handed to the
    // opener: the count stays 0, the status keeps waiting and the URL is shown as text.
    const UrlCase cases[] = {
        {"https://auth.example/b", 1, "Opened in browser.", false},
        {"javascript:alert(1)", 0, "Waiting for browser sign-in...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each case starts its count from nothing; otherwise the line from the first case would be
        // counted in the second.
        std::filesystem::remove(log);
        SignInScreens f;
        open(f.app, *f.client, "beta");
        f.apply();
        f.announce(c.url);
        EXPECT_EQ(oauth_opened(log), 0u);  // nothing opens by itself
        // The first action is selected when the screen opens, so Enter alone tries to open the
        // URL.
        f.key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
        EXPECT_EQ(oauth_opened(log), c.opened);
        EXPECT_EQ(f.app.mcp_oauth->status, c.status);
        EXPECT_EQ(f.app.mcp_oauth->show_url, c.show_url);
        f.reply("mcp_catalog/login", Json::object());
        f.key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
        f.answer_read();
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

// With no opener to start (none on the PATH, no action log), neither screen
// says it opened the browser: each shows the URL to open by hand.
TEST(SignInScreens, NoOpenerShowsTheUrlInstead) {
    test::ScratchDir empty;
    test::ScopedEnv no_log("QARV_E2E_ACTION_LOG", std::nullopt);
    // An empty directory as the whole PATH means that no program can be found by name. Together
    // with the unset log variable, nothing is left that could open the page.
    test::ScopedEnv path("PATH", empty.path().string());
    {
        SignInScreens f;
        open(f.app, *f.client, "beta");
        f.apply();
        f.announce("https://auth.example/b");
        f.key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
        // Stays at waiting instead of "Opened in browser.", so the screen does not report
        // something that did not happen.
        EXPECT_EQ(f.app.mcp_oauth->status, "Waiting for browser sign-in...");
        EXPECT_TRUE(f.app.mcp_oauth->show_url);
        // The URL comes first, then a blank line, then the hint; with the URL hidden, the hint
        // stands alone.
        EXPECT_EQ(detail(*f.app.mcp_oauth), "https://auth.example/b\n\nOnce authenticated in your browser, return to Qarv");
        f.reply("mcp_catalog/login", Json::object());
        f.key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
        f.answer_read();
    }
    {
        SignInScreens f;
        auto& auth = *f.app.connector_auth;
        connector_auth::open(f.app, *f.client, "cx");
        f.apply();
        f.reply("connectors/auth/read", Json{{"url", "https://auth.example/c"}});
        f.apply();
        f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
        // The status is dereferenced in the message only when the check fails, and that is just
        // when it holds a value.
        EXPECT_FALSE(auth.status.has_value()) << *auth.status;
        EXPECT_TRUE(auth.show_url);
        f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
        f.answer_read();
    }
}

TEST(McpOAuth, SelectionAndMouse) {
    SignInScreens f;
    auto& oauth = *f.app.mcp_oauth;
    open(f.app, *f.client, "beta");
    f.announce("https://auth.example/b");
    // The selection is already on the first action and stops there; it does not wrap round to the
    // last.
    f.key(tui::KeyCode::of(tui::KeyCode::Type::Up));
    EXPECT_EQ(oauth.selected, 0u);
    // Three steps down over three actions: 0, 1, 2, and the last press stays at 2.
    for (int i = 0; i < 3; ++i) f.key(tui::KeyCode::of(tui::KeyCode::Type::Down));
    EXPECT_EQ(oauth.selected, 2u);
    // The third action toggles the URL: the first Enter shows it in the detail, the second hides
    // it again.
    f.key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
    EXPECT_EQ(detail(oauth), "https://auth.example/b\n\nOnce authenticated in your browser, return to Qarv");
    f.key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
    EXPECT_EQ(detail(oauth), "Once authenticated in your browser, return to Qarv");
    // Rows: note, blank, three actions from line 10.
    oauth.list_area = tui::Rect(1, 10, 60, 5);
    EXPECT_FALSE(action_at(oauth, 5, 11).has_value());  // the blank
    EXPECT_EQ(action_at(oauth, 5, 14), std::optional<std::size_t>(2));
    EXPECT_FALSE(action_at(oauth, 5, 15).has_value());
    // Pressing selects the action but does not run it; it runs when the button is released over
    // the same action.
    press(f.app, 5, 14);
    EXPECT_EQ(oauth.selected, 2u);
    release(f.app, 5, 13);  // another action: nothing runs
    EXPECT_FALSE(oauth.show_url);
    release(f.app, 5, 14);
    EXPECT_TRUE(oauth.show_url);
    f.reply("mcp_catalog/login", Json::object());
    f.key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
    f.answer_read();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpOAuth, DrawnPanelHoldsNoControlCharacter) {
    // The state is filled in directly, without an app or a connection, since only the drawing is
    // tested.
    MCPOAuthApp oauth;
    oauth.open = true;
    oauth.server = "beta";
    // Holds an escape character followed by the rest of a clear-screen sequence, which a terminal
    // would obey if it were drawn unchanged.
    oauth.url = "https://auth.example/\x1b[2Jx";
    oauth.show_url = true;
    oauth.status = "Waiting for browser sign-in...";
    const tui::Rect area(0, 0, 80, 24);
    tui::Buffer buf(area);
    ui::mouse::Regions regions;
    ui::mcp_oauth::draw(oauth, ui::Surroundings{}, regions, buf, area);
    // Drawing stores where the list went, which the mouse lookup depends on. The five lines are
    // the note, the blank and three actions.
    EXPECT_EQ(oauth.list_area.height, 5u);
    const auto lines = test::rows_text(buf);
    std::string all;
    // The line breaks keep the rows apart, so a search cannot match text that runs from one row
    // into the next.
    for (const auto& l : lines) all += l + "\n";
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_NE(all.find("MCP Server: beta"), std::string::npos);
    EXPECT_NE(all.find("  Press enter to open auth in your browser"), std::string::npos);
    EXPECT_NE(all.find("Waiting for browser sign-in...  R Retry  Backspace Back"), std::string::npos);
}

// The help line comes as pieces, each with a flag for emphasis. Joining them lets the tests
// compare plain text and ignore the styling.
std::string connector_help(const connector_auth::ConnectorAuthApp& auth) {
    std::string out;
    for (const auto& [text, emphasized] : connector_auth::rows::help_text(auth)) out += text;
    return out;
}

// Needs at least one row, as it reads the front unchecked; a first row that is no note gives an
// empty string.
std::string connector_first_row(const connector_auth::ConnectorAuthApp& auth) {
    const auto all = connector_auth::rows::rows(auth);
    const auto* note = std::get_if<connector_auth::rows::Note>(&all.front().item);
    return note ? note->text : std::string();
}

constexpr const char* kNoTools = "No tools discovered. Authentication may still be pending, try again in a moment.";

TEST(ConnectorAuth, RefreshResults) {
    // result is the answer to the refresh, and closes tells whether it counts as success and ends
    // the screen.
    struct RefreshCase {
        const char* name;
        Json result;
        bool closes;
    };
    // Only a whole toolCount above zero closes the screen: 3 and 2 do, while 0, -1, 2.5, a missing
    // field and an array instead of an object leave it open. An odd runtime next to a good count
    // does no harm.
    const RefreshCase cases[] = {
        {"three tools", Json{{"toolCount", 3}}, true},
        {"zero", Json{{"toolCount", 0}}, false},
        {"missing", Json::object(), false},
        {"negative", Json{{"toolCount", -1}}, false},
        {"fractional", Json{{"toolCount", 2.5}}, false},
        {"a runtime that is no object still counts", Json{{"runtime", 5}, {"toolCount", 2}}, true},
        {"no object at all", Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInScreens f;
        auto& auth = *f.app.connector_auth;
        connector_auth::open(f.app, *f.client, "cx");
        f.apply();
        ASSERT_EQ(f.last("connectors/auth/read")->params.dump(), R"({"sessionId":"s-1","name":"cx"})");
        EXPECT_EQ(connector_first_row(auth), "Fetching authentication info...");
        // A refresh before the URL's answer is sent at once.
        f.connector_key(tui::KeyCode::ch(U'r'));
        ASSERT_EQ(f.count("connectors/refresh"), 1u);
        EXPECT_EQ(f.last("connectors/refresh")->params.dump(), R"({"sessionId":"s-1","name":"cx"})");
        EXPECT_EQ(auth.status, "Refreshing connector...");
        // The refresh is answered while the read of the URL is still open, so its result has to be
        // judged without the URL.
        f.reply("connectors/refresh", c.result);
        f.apply();
        EXPECT_EQ(auth.open, !c.closes);
        if (c.closes) {
            // The MCP screen is read again, without a rediscovery first.
            EXPECT_EQ(f.count("mcp_catalog/read"), 1u);
            // Unlike a finished OAuth login, which waits for the session and refreshes both
            // catalogues, a connector refresh goes straight to the read.
            EXPECT_EQ(f.count("session/ready/wait"), 0u);
        } else {
            EXPECT_EQ(auth.status, kNoTools);
            EXPECT_EQ(connector_help(auth), std::string(kNoTools) + "  Backspace Back");
            // Closes the screen by hand, so that both branches reach the code below with it closed
            // and a catalogue read waiting to be answered.
            f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
        }
        // The first request is answered last, when the screen has closed. It must not open the
        // screen again, and its task must still be given back.
        f.reply("connectors/auth/read", Json{{"url", "https://auth.example/c"}});
        f.answer_read();
        EXPECT_FALSE(auth.open);
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

TEST(ConnectorAuth, StaleAnswersAreDropped) {
    SignInScreens f;
    auto& auth = *f.app.connector_auth;
    connector_auth::open(f.app, *f.client, "cx");
    // Opened again for another connector before any answer, so two reads are open and only the
    // second belongs to what is shown.
    connector_auth::open(f.app, *f.client, "cy");
    f.apply();
    ASSERT_EQ(f.count("connectors/auth/read"), 2u);
    f.answer_first("connectors/auth/read", Json{{"url", "https://auth.example/old"}});
    f.apply();
    // The answer for cx arrived first but must not be taken for cy: no URL counts as loaded until
    // the reply below.
    EXPECT_FALSE(auth.url_loaded);
    EXPECT_EQ(auth.connector, "cy");
    f.reply("connectors/auth/read", Json{{"url", "https://auth.example/c"}});
    f.apply();
    EXPECT_EQ(auth.url, "https://auth.example/c");
    ASSERT_EQ(connector_auth::rows::rows(auth).size(), 5u);
    // Show the URL: it wraps, the refresh hint of several spans does not.
    auth.url = "https://auth.example/" + std::string(200, 'c');
    auth.show_url = true;
    const auto view = ui::connector_auth::view(auth);
    const auto lines = ui::auth_app::detail_lines(view.detail, 76);
    ASSERT_EQ(lines.size(), 5u);  // three URL lines, the blank, the hint
    // The hint stays on one line as its four separate spans.
    EXPECT_EQ(lines.back().size(), 4u);
    f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Backspace));
    f.answer_read();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(ConnectorAuth, FailuresShowTheirStatus) {
    SignInScreens f;
    auto& auth = *f.app.connector_auth;
    connector_auth::open(f.app, *f.client, "cx");
    f.apply();
    f.fail("connectors/auth/read", -32000, "no");
    f.apply();
    EXPECT_EQ(connector_first_row(auth), "This connector does not provide authentication");
    EXPECT_EQ(connector_help(auth), "connectors/auth/read failed  Backspace Back");
    // A refresh can still be sent after the read of the URL has failed, and its own failure then
    // replaces the earlier status.
    f.connector_key(tui::KeyCode::ch(U'R'));
    f.fail("connectors/refresh", -32000, "no");
    f.apply();
    EXPECT_TRUE(auth.open);
    EXPECT_EQ(connector_help(auth), "connectors/refresh failed  Backspace Back");
    // Without a URL, Enter does nothing.
    f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Enter));
    EXPECT_EQ(auth.status, "connectors/refresh failed");
    // A refresh that cannot be sent (the session is gone) does not claim to run.
    const auto session = f.app.session.id;
    f.app.session.id.reset();
    f.connector_key(tui::KeyCode::ch(U'r'));
    // Still the one refresh from before. The status keeps the old failure and does not change to
    // "Refreshing connector...", which no answer would ever end.
    EXPECT_EQ(f.count("connectors/refresh"), 1u);
    EXPECT_EQ(auth.status, "connectors/refresh failed");
    // Put back before Esc, so the read that follows the close happens with a session again and can
    // be answered below.
    f.app.session.id = session;
    f.connector_key(tui::KeyCode::of(tui::KeyCode::Type::Esc));
    f.answer_read();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::mcp_oauth
