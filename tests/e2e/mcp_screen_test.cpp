// The MCP screen and its two sign-in screens end to end: the real qarv on a
// pseudo-terminal against qarv-replay, which serves a small catalogue,
// refuses toggles after a second, announces sign-in URLs around a login,
// serves a connector's URL and answers its refreshes first without and then
// with tools; the action log records what would have been opened in the
// browser.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Feeds the first two tests. The catalogue order beta, alpha, gdrive differs from the screen's,
// which lists alpha first, so the tests can tell the sorted list from the plain catalogue order in
// the "Unknown MCP server" message.
std::string mcp_screen_fixture() {
    // An empty display name makes the screen fall back to the name: alpha and beta are expected
    // under their own names, gdrive as "Drive".
    auto source = [](const char* name, const char* kind, const char* transport, const char* status, Json tools,
                     const char* display = "") {
        return Json{{"name", name},          {"displayName", display}, {"kind", kind},
                    {"transport", transport}, {"status", status},       {"tools", std::move(tools)}};
    };
    // The tools give the counts the list must show: alpha has t2 with no "enabled" key and t1
    // switched off, hence "1/2 tools"; gdrive has one tool, hence "1 tool"; beta's empty array
    // becomes "no tools".
    const Json catalogue = {
        {"sources",
         {source("beta", "server", "http", "needs_auth", Json::array()),
          source("alpha", "server", "stdio", "connected",
                 {{{"name", "t2"}, {"description", "second"}}, {{"name", "t1"}, {"enabled", false}}}),
          source("gdrive", "connector", "http", "enabled", {{{"name", "list"}}}, "Drive")}}};
    auto auth_url = [](const char* url) {
        return Json{{"type", "notify"}, {"method", "mcp_catalog/authUrl"}, {"params", {{"url", url}}}};
    };
    // The second before the toggle's error leaves time to see the optimistic "disabled" state
    // before it is reverted. The login announces one URL before its reply and another 500 ms after
    // it, so a test can check that the late one is printed but not opened.
    const Json replies = Json::array({
        {{"method", "mcp_catalog/read"}, {"result", {{"mcp", catalogue}}}},
        {{"method", "connector_catalog/read"}, {"result", {{"manageUrl", "https://tessil.example/connectors"}}}},
        {{"method", "mcp_catalog/toggle"}, {"delayMs", 1000}, {"error", {{"code", -32000}, {"message", "busy"}}}},
        {{"method", "mcp_catalog/login"},
         {"before", {auth_url("https://idp.example/authorize?first")}},
         {"delayMs", 1000},
         {"result", Json::object()},
         {"then", {{{"type", "wait"}, {"ms", 500}}, auth_url("https://idp.example/authorize?late")}}},
    });
    return Json{{"version", 1}, {"replies", replies}}.dump();
}

// Feeds the sign-in tests, where the replies change from call to call, so the screen has to ask
// again to learn that a sign-in worked.
std::string sign_in_fixture() {
    auto source = [](const char* name, const char* kind, const char* status, Json tools, const char* display = "") {
        return Json{{"name", name},       {"displayName", display}, {"kind", kind},
                    {"transport", "http"}, {"status", status},       {"tools", std::move(tools)}};
    };
    // The three pairs of braces make an array holding one object; with two pairs it would be the
    // object itself, and "tools" must be an array.
    const Json tool = {{{"name", "t"}}};
    // Builds the catalogue for a given pair of statuses. A source has a tool only once it is
    // signed in: "connected" for the server beta, "enabled" for the connector cx. The std::string
    // casts make the comparison one of text and not of pointers.
    auto catalogue = [&](const char* beta, const char* cx) {
        return Json{{"mcp",
                     {{"sources",
                       {source("beta", "server", beta, std::string(beta) == "connected" ? tool : Json::array()),
                        source("alpha", "server", "connected", tool),
                        source("gdrive", "connector", "enabled", tool, "Drive"),
                        source("cx", "connector", cx, std::string(cx) == "enabled" ? tool : Json::array(),
                               "Calendar")}}}}};
    };
    auto auth_url = [](const char* url) {
        return Json{{"type", "notify"}, {"method", "mcp_catalog/authUrl"}, {"params", {{"url", url}}}};
    };
    // The catalogue reads step through the sign-ins: neither done, then beta connected, then cx
    // enabled as well. An extra read in the first test would move the sequence on too early. The
    // delays hold open the states the test looks at: a second of "Preparing authentication..."
    // before the URL, a late login reply so that Enter can be pressed meanwhile, and a second of
    // "Connecting..." during the refresh. The connector's refreshes report 0 tools, then 2.
    const Json replies = Json::array({
        {{"method", "mcp_catalog/read"},
         {"sequence",
          {{{"result", catalogue("needs_auth", "needs_auth")}},
           {{"result", catalogue("connected", "needs_auth")}},
           {{"result", catalogue("connected", "enabled")}}}}},
        {{"method", "connector_catalog/read"}, {"result", Json::object()}},
        {{"method", "mcp_catalog/login"},
         {"before", {{{"type", "wait"}, {"ms", 1000}}, auth_url("https://auth.example/b")}},
         {"delayMs", 4000},
         {"result", Json::object()}},
        {{"method", "session/ready/wait"}, {"result", Json::object()}},
        {{"method", "connector_catalog/refresh"}, {"result", Json::object()}},
        {{"method", "mcp_catalog/refresh"}, {"delayMs", 1000}, {"result", Json::object()}},
        {{"method", "connectors/auth/read"}, {"result", {{"url", "https://auth.example/c"}}}},
        {{"method", "connectors/refresh"},
         {"sequence", {{{"result", {{"toolCount", 0}}}}, {{"result", {{"toolCount", 2}}}}}}},
    });
    return Json{{"version", 1}, {"replies", replies}}.dump();
}

// One qarv session with an action log of its own, so the counts of one run never mix with
// another's.
class McpScreenRun {
public:
    explicit McpScreenRun(const std::string& fixture = mcp_screen_fixture())
        : log_(logs_.path() / "actions.jsonl"),
          session_(fixture, {}, {{"QARV_E2E_ACTION_LOG", log_.native()}}, 120, 40) {}

    qarv::test::QarvSession& session() { return session_; }
    qarv::test::PtyScreen& screen() { return session_.screen(); }
    // Looks once and does not wait, so call it after a wait has brought the screen to the expected
    // state.
    bool shows(std::string_view text) { return screen().screen_text().find(text) != std::string::npos; }
    // Types a slash command; an Enter the completion popup takes is sent again.
    void command(const std::string& line, std::string_view expect) {
        // Choose an `expect` that is not on the screen yet, or the wait below proves nothing about
        // this command.
        screen().send(line);
        // Lets the composer take in the typed line before Enter arrives as a separate key.
        screen().pump(300ms);
        screen().send("\r");
        if (!screen().wait_for_text(expect, 3s)) screen().send("\r");
        // A failure here leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(screen().wait_for_text(expect, 15s)) << screen().screen_text();
    }
    // Counts the log lines that mention open_url, reading the file afresh on each call. If the log
    // can't be opened, for example because nothing has been written yet, the loop doesn't run and
    // the result is 0.
    std::size_t opened() const {
        std::ifstream in(log_);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("open_url") != std::string::npos;
        return n;
    }
    std::size_t sent(const char* method) { return session_.sent_params(method).size(); }

private:
    // The order of these three matters: log_ is built from logs_, and session_ gets log_ in its
    // environment. Destruction runs the other way, so the session goes before its log folder.
    qarv::test::ScratchDir logs_;
    std::filesystem::path log_;
    qarv::test::QarvSession session_;
};

TEST(McpScreenE2e, ListToggleDetailSearchAndClose) {
    McpScreenRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.session().wait_started()) << screen.screen_text();

    run.command("/mcp", "Refresh  Esc Close");
    for (const char* text : {"alpha  [stdio]  1/2 tools  ● connected", "beta   [http]   no tools   ○ needs auth",
                             "+ Add more connectors in Tessil", "Drive  [http]  1 tool  ● enabled",
                             "↑↓/jk Navigate  Enter Show tools  d Disable  e Enable  r Refresh  Esc Close"})
        EXPECT_TRUE(run.shows(text)) << text << "\n" << screen.screen_text();
    // The footer names what Enter does on the selected row: beta needs sign-in, so it reads
    // "Connect". Going back up puts the selection on alpha, which the disable below must hit.
    screen.send("j");
    ASSERT_TRUE(screen.wait_for_text("Enter Connect")) << screen.screen_text();
    screen.send("k");
    ASSERT_TRUE(screen.wait_for_text("Enter Show tools")) << screen.screen_text();

    // An optimistic disable, reverted by the refused request.
    screen.send("d");
    ASSERT_TRUE(screen.wait_for_text("1/2 tools  ○ disabled")) << screen.screen_text();
    // The count converts to true as soon as one request has been sent.
    ASSERT_TRUE(screen.wait_until([&] { return run.session().sent("mcp_catalog/toggle"); }));
    auto toggles = run.session().sent_params("mcp_catalog/toggle");
    // Must be fatal, as the lines below index the first element.
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0]["name"], "alpha");
    EXPECT_EQ(toggles[0]["source"], "server");
    EXPECT_EQ(toggles[0]["disabled"], true);
    EXPECT_TRUE(toggles[0]["toolName"].is_null());
    EXPECT_TRUE(toggles[0]["sessionId"].is_string());
    ASSERT_TRUE(screen.wait_for_text("mcp_catalog/toggle failed", 15s)) << screen.screen_text();
    // Checked without a wait: once the error is on the screen, the old status must be back too.
    EXPECT_TRUE(run.shows("1/2 tools  ● connected")) << screen.screen_text();

    // The detail page and back; the search keeps only the connectors.
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("MCP Server: alpha")) << screen.screen_text();
    EXPECT_TRUE(run.shows("t1  (disabled)")) << screen.screen_text();
    EXPECT_TRUE(run.shows("t2  -  second")) << screen.screen_text();
    // Backspace returns from the detail page to the list.
    screen.send("\x7f");
    ASSERT_TRUE(screen.wait_for_text("Local MCP Servers")) << screen.screen_text();
    screen.send("/");
    // "dr" matches Drive but neither server, so the whole server section has to vanish.
    screen.send("dr");
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Local MCP Servers"); })) << screen.screen_text();
    EXPECT_TRUE(run.shows("Drive  [http]")) << screen.screen_text();
    EXPECT_FALSE(run.shows("alpha  [stdio]")) << screen.screen_text();
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_for_text("MCP and connectors closed.")) << screen.screen_text();
    EXPECT_FALSE(run.shows("Available Connectors"));

    // The known names come in catalogue order, and the connector goes by its display name.
    run.command("/mcp nope", "Unknown MCP server or connector: nope. Known: beta, alpha, Drive");
    EXPECT_EQ(run.opened(), 0u);
}

TEST(McpScreenE2e, LoginOpensTheAnnouncedUrlOnce) {
    McpScreenRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.session().wait_started()) << screen.screen_text();
    // Returns once the first URL is printed, while the login reply is still held back.
    run.command("/mcp login beta", "Open this URL in your browser:");
    ASSERT_TRUE(screen.wait_for_text("MCP server beta authenticated.", 15s)) << screen.screen_text();
    // Wait for the late URL before counting, or the entries could be read one short.
    ASSERT_TRUE(screen.wait_for_text("authorize?late", 15s)) << screen.screen_text();
    const std::string text = screen.screen_text();
    std::size_t entries = 0;
    for (auto at = text.find("Open this URL in your browser:"); at != std::string::npos;
         at = text.find("Open this URL in your browser:", at + 1))
        ++entries;
    // Both URLs are printed, but only one is opened.
    EXPECT_EQ(entries, 2u) << text;
    EXPECT_EQ(run.opened(), 1u);
    auto logins = run.session().sent_params("mcp_catalog/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["name"], "beta");
}

TEST(SignInE2e, McpServerThenConnector) {
    McpScreenRun run(sign_in_fixture());
    auto& screen = run.screen();
    ASSERT_TRUE(run.session().wait_started()) << screen.screen_text();
    run.command("/mcp", "Refresh  Esc Close");
    screen.send("j");
    ASSERT_TRUE(screen.wait_for_text("Enter Connect")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("MCP Server: beta")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Starting OAuth login...")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Preparing authentication...  R Retry  Backspace Back")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("mcp_catalog/login") == 1; }));
    const auto logins = run.session().sent_params("mcp_catalog/login");
    // Position 1 is right after the opening brace, so sessionId must be the first key of the
    // request.
    EXPECT_EQ(logins[0].dump().find(R"("sessionId":)"), 1u) << logins[0].dump();
    EXPECT_EQ(logins[0]["name"], "beta");

    ASSERT_TRUE(screen.wait_for_text("Waiting for browser sign-in...", 15s)) << screen.screen_text();
    EXPECT_TRUE(run.shows("  Press enter to open auth in your browser")) << screen.screen_text();
    EXPECT_TRUE(run.shows("Once authenticated in your browser, return to Qarv")) << screen.screen_text();
    // Unlike "/mcp login", this screen opens nothing until Enter is pressed.
    EXPECT_EQ(run.opened(), 0u);
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Opened in browser.  R Retry  Backspace Back")) << screen.screen_text();
    EXPECT_EQ(run.opened(), 1u);

    // The login answers: the catalogue is rediscovered, read, and the server's page opens.
    ASSERT_TRUE(screen.wait_for_text("Connecting...", 15s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("mcp_catalog/refresh") == 1; }, 15s));
    // No wait here or on the next line: both requests must already have gone out when
    // mcp_catalog/refresh is seen.
    EXPECT_EQ(run.sent("session/ready/wait"), 1u);
    EXPECT_EQ(run.sent("connector_catalog/refresh"), 1u);
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("mcp_catalog/read") == 2; }, 15s));
    // The sign-in screen and the server's page share the title "MCP Server: beta", so the title
    // check below means something only after "Connecting..." has gone.
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Connecting..."); }, 15s)) << screen.screen_text();
    EXPECT_TRUE(run.shows("MCP Server: beta")) << screen.screen_text();

    // Back to the list, and the connector that needs sign-in.
    screen.send("\x7f");
    ASSERT_TRUE(screen.wait_for_text("Available Connectors")) << screen.screen_text();
    screen.send("/");
    // Matches the display name Calendar; the name cx does not contain it.
    screen.send("cal");
    // This Enter ends the search and keeps the match selected; the next one connects.
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Enter Connect")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Connector: cx")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("  Press Enter to open auth in your browser")) << screen.screen_text();
    EXPECT_TRUE(run.shows("Once authenticated, press r to refresh")) << screen.screen_text();
    screen.send("r");
    ASSERT_TRUE(screen.wait_for_text(
        "No tools discovered. Authentication may still be pending, try again in a moment.  Backspace Back", 15s))
        << screen.screen_text();
    screen.send("r");
    // The sign-in screen is titled with the name cx and the connector's page with Calendar, so
    // this title shows that the second refresh, with its 2 tools, led on to the page.
    ASSERT_TRUE(screen.wait_for_text("Connector: Calendar", 15s)) << screen.screen_text();
    EXPECT_EQ(run.sent("connectors/refresh"), 2u);
}

TEST(SignInE2e, EscReopensTheListAndSendsNothingMore) {
    struct EscCase {
        const char* name;
        const char* search;   // picks the source on the list
        const char* title;    // of the sign-in screen
        const char* method;   // its request
    };
    for (const EscCase c : {EscCase{"MCP server", "beta", "MCP Server: beta", "mcp_catalog/login"},
                            EscCase{"connector", "cal", "Connector: cx", "connectors/auth/read"}}) {
        SCOPED_TRACE(c.name);
        McpScreenRun run(sign_in_fixture());
        auto& screen = run.screen();
        ASSERT_TRUE(run.session().wait_started()) << screen.screen_text();
        run.command("/mcp", "Refresh  Esc Close");
        screen.send("/");
        screen.send(c.search);
        screen.send("\r");
        ASSERT_TRUE(screen.wait_for_text("Enter Connect")) << screen.screen_text();
        screen.send("\r");
        ASSERT_TRUE(screen.wait_for_text(c.title)) << screen.screen_text();
        // Esc must come after the request is out, so that it interrupts a sign-in already under
        // way.
        ASSERT_TRUE(screen.wait_until([&] { return run.sent(c.method) == 1; }));
        screen.send("\x1b");
        ASSERT_TRUE(screen.wait_for_text("Refresh  Esc Close", 15s)) << screen.screen_text();
        EXPECT_FALSE(run.shows(c.title)) << screen.screen_text();
        // Gives a stray request time to show up before the counts are taken.
        screen.pump(500ms);
        // The login case keeps its one request from before Esc; the connector case must not have
        // sent a login at all.
        EXPECT_EQ(run.sent("mcp_catalog/login"), c.method == std::string("mcp_catalog/login") ? 1u : 0u);
        EXPECT_EQ(run.sent("connectors/refresh"), 0u);
    }
}

}  // namespace
