// The MCP screen's road over a recording connection: what each step sends,
// what the screen and the transcript become, and that every task and queued
// event is given back (in flight 0 at the end of each sequence).
#include "mcp/mcp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/helpers.hpp"
#include "mcp/browser.hpp"
#include "mcp/refresh.hpp"
#include "mcp/rows.hpp"
#include "mcp/toggle.hpp"
#include "support/scratch.hpp"
#include "event_loop/view.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::mcp {
namespace {

using ::qarv::commands::testing::Fakes;

// Builds one source in the JSON form the catalogue answers use, with camelCase keys, unlike the
// C++ struct in the rows tests. The kind is passed as a string, and a missing tool list becomes an
// empty array rather than null.
Json screen_source(const char* name, const char* status, Json tools = Json::array(), const char* kind = "server",
                   const char* display = "") {
    return {{"name", name}, {"displayName", display}, {"kind", kind}, {"transport", "stdio"},
            {"status", status}, {"tools", std::move(tools)}};
}

// beta (needs auth), alpha (connected, two tools) and the connector gdrive "Drive".
Json screen_catalogue() {
    // Several tests rely on this order: index 0 is beta, 1 is alpha and 2 is gdrive. On the screen
    // alpha comes before beta, because sources with tools sort first, so a catalogue index is not
    // a row index.
    return {{"sources",
             {screen_source("beta", "needs_auth"),
              screen_source("alpha", "connected",
                            {{{"name", "t2"}, {"description", "second"}}, {{"name", "t1"}, {"enabled", false}}}),
              screen_source("gdrive", "enabled", {{{"name", "f"}}}, "connector", "Drive")}}};
}

// Extends the shared fakes with the receiving end of the screen's own event channel. Tests read
// and change the app directly, answer requests by method name, and call apply to let the results
// take effect.
struct McpScreen : Fakes {
    rt::Receiver<Event> mcp_rx;
    McpScreen() {
        // The capacity of 8 matters to the test that fills the channel: it expects the ninth event
        // to find no room. Change both together.
        auto [tx, rx] = rt::channel<Event>(8);
        app.mcp->events = tx;
        mcp_rx = std::move(rx);
    }
    // Applies every delivered event, as the event loop does, until none is left.
    void apply() {
        // Handling an event can queue another one, so the loop goes round again until a full pass
        // delivers nothing. A single pass could leave work behind and make the in-flight checks at
        // the end of the tests fail.
        for (bool any = true; any;) {
            any = false;
            sent();
            while (auto ev = mcp_rx.try_recv()) {
                apply_event(app, *client, std::move(*ev));
                any = true;
            }
            for (auto& ev : take_events()) {
                event_loop::helpers::apply_command(app, *client, std::move(ev));
                any = true;
            }
        }
    }
    // Answers the pending catalogue read (and the connector read after it).
    void answer_read(Json catalogue = screen_catalogue(), Json connectors = Json::object()) {
        // Both reads are answered before any event is applied. The catalogue goes under an "mcp"
        // key, while the connector answer stands at the top level; tests pass a manageUrl there.
        reply("mcp_catalog/read", Json{{"mcp", std::move(catalogue)}});
        reply("connector_catalog/read", std::move(connectors));
        apply();
    }
    void show(const std::string& argument) {
        mcp::show(app, *client, argument);
        sent();
    }
    std::size_t count(const std::string& method) {
        std::size_t n = 0;
        for (const auto& m : methods()) n += m == method;
        return n;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < app.view->transcript.entries().size(); ++i) out.push_back(text_at(i));
        return out;
    }
    // Gives the highlighted source, or null when the selection is past the end or on a row of
    // another variant, so tests check for null before they look at the name.
    const rows::Source* highlighted() const {
        const auto all = rows::rows(app.mcp);
        // The rows are computed into a local vector, so a pointer into it would dangle after the
        // return. The static copy outlives the call, but the next call that finds a source
        // overwrites it: compare the result at once and don't keep it.
        static rows::Source copy;
        if (app.mcp->selected >= all.size() || !all[app.mcp->selected].get<rows::Source>()) return nullptr;
        copy = *all[app.mcp->selected].get<rows::Source>();
        return &copy;
    }
    // Looks the row up on the page as it stands now, so it has to run while the list is showing.
    // An unknown name leaves the selection unchanged without any failure.
    void highlight(const std::string& name) {
        const auto all = rows::rows(app.mcp);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (const auto* s = all[i].get<rows::Source>(); s && s->name == name) app.mcp->selected = i;
    }
};

TEST(McpScreenOpen, FiltersPickThePage) {
    struct OpenCase {
        const char* argument;
        bool opens;
        std::optional<std::string> detail;
        const char* last_text;
    };
    // The argument is trimmed and also matches the display name without regard to case, but the
    // detail stores the real name: "DRIVE" gives gdrive. The list of known names keeps catalogue
    // order and uses the display name where there is one.
    const OpenCase cases[] = {
        {"", true, std::nullopt, "MCP and connectors opened..."},
        {"  alpha  ", true, "alpha", "MCP and connectors opened..."},
        {"DRIVE", true, "gdrive", "MCP and connectors opened..."},
        {"nope", false, std::nullopt, "Unknown MCP server or connector: nope. Known: beta, alpha, Drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        McpScreen f;
        f.show(c.argument);
        ASSERT_NE(f.last("mcp_catalog/read"), nullptr);
        EXPECT_EQ(f.last("mcp_catalog/read")->params.dump(), R"({"sessionId":"s-1"})");
        // The manage link arrives with the connector answer, not with the catalogue, and must end
        // up in the same state.
        f.answer_read(screen_catalogue(), Json{{"manageUrl", "https://connect.example/manage"}});
        EXPECT_EQ(f.app.mcp->open, c.opens);
        EXPECT_EQ(f.app.mcp->detail ? std::optional(f.app.mcp->detail->first) : std::nullopt, c.detail);
        EXPECT_EQ(f.texts().back(), c.last_text);
        if (c.opens) {
            EXPECT_EQ(f.app.mcp->state.manage_connectors_url, "https://connect.example/manage");
            // Opening the screen also sets the deadline for the background refresh; the refresh
            // test below starts by clearing it.
            EXPECT_TRUE(f.app.mcp->refresh_deadline.has_value());
        }
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

TEST(McpScreenOpen, AfterSignInOnANeedsAuthSourceTheListOpens) {
    McpScreen f;
    // Names beta, but beta still needs auth, so no detail page opens for it. The highlight goes to
    // the first source row rather than to the source that was asked for.
    reopen(f.app, *f.client, "beta", false);
    f.answer_read();
    EXPECT_TRUE(f.app.mcp->open);
    EXPECT_FALSE(f.app.mcp->detail.has_value());
    ASSERT_NE(f.highlighted(), nullptr);
    EXPECT_EQ(f.highlighted()->name, "alpha");  // the first Source row of the list
    // Without a session nothing is read.
    McpScreen g;
    // Every request here carries the session id, so without one the command must send nothing and
    // leave nothing in flight.
    g.app.session.id.reset();
    g.show("");
    EXPECT_TRUE(g.sent().empty());
    EXPECT_EQ(f.app.in_flight.count() + g.app.in_flight.count(), 0u);
}

TEST(McpScreenOpen, EmptyCatalogueAndConnectorError) {
    McpScreen f;
    f.show("");
    // The answer has no sources, just a connector error. The error text goes into the transcript
    // under the general message, and the screen stays closed.
    f.answer_read(Json{{"connectorError", "down"}});
    EXPECT_EQ(f.texts(), std::vector<std::string>{"Could not load connectors.\ndown"});
    EXPECT_FALSE(f.app.mcp->open);
    f.show("");
    f.answer_read();
    ASSERT_TRUE(f.app.mcp->open);
    // An open screen keeps its state on an empty catalogue and adds the message.
    f.app.mcp->open = true;
    mcp::read_and_open(f.app, *f.client, "", false, false);
    // An empty object stands for a catalogue without sources. Since the screen is already open,
    // its three sources must still be there afterwards.
    f.answer_read(Json::object());
    EXPECT_EQ(f.app.mcp->state.sources.size(), 3u);
    EXPECT_EQ(f.texts().back(), "No MCP servers or connectors configured.");
    f.show("");
    f.fail("mcp_catalog/read", -32000, "boom");
    f.apply();
    // The error was given the text "boom", but the transcript line names the method that failed.
    EXPECT_EQ(f.texts().back(), "Failed to read MCP servers: mcp_catalog/read failed");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenState, AVanishingDetailSourceFallsBackToTheList) {
    McpScreen f;
    f.show("alpha");
    f.answer_read();
    ASSERT_TRUE(f.app.mcp->detail.has_value());
    // Holds one new source, zed, so alpha, whose detail page is open, is gone once this value is
    // applied. The detail must be cleared and the highlight moved to a source that exists.
    Json runtime{{"runtime", {{"mcp", {{"sources", {screen_source("zed", "connected")}}}}}}};
    event_handler::apply_runtime_value(f.app, runtime);
    EXPECT_FALSE(f.app.mcp->detail.has_value());
    ASSERT_NE(f.highlighted(), nullptr);
    EXPECT_EQ(f.highlighted()->name, "zed");
    // The manage link of the catalogue read survives a runtime value without one.
    EXPECT_EQ(f.app.mcp->state.manage_connectors_url, std::nullopt);
    // The connector answer above had no link, so one is set by hand. Applying the same value a
    // second time shows that a value without a link leaves the stored one alone.
    f.app.mcp->state.manage_connectors_url = "https://m.example";
    event_handler::apply_runtime_value(f.app, runtime);
    EXPECT_EQ(f.app.mcp->state.manage_connectors_url, "https://m.example");
    f.apply();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenToggle, AFailingToggleRevertsAndToasts) {
    McpScreen f;
    f.show("");
    f.answer_read();
    f.highlight("alpha");
    toggle::set_disabled(f.app, *f.client, true);
    // The new status shows before the server has answered. That is why the failure below has to
    // put the old one back as well as show a toast.
    EXPECT_EQ(f.highlighted()->status_text, "disabled");
    const auto* sent = f.last("mcp_catalog/toggle");
    ASSERT_NE(sent, nullptr);
    // A null toolName means the whole source is switched, because a source row on the list was
    // highlighted. On the detail page the same call sends the name of the highlighted tool.
    EXPECT_EQ(sent->params.dump(),
              R"({"name":"alpha","source":"server","disabled":true,"toolName":null,"sessionId":"s-1"})");
    f.fail("mcp_catalog/toggle", -32000, "nope");
    f.apply();
    EXPECT_EQ(f.highlighted()->status_text, "connected");
    ASSERT_FALSE(f.app.overlays->toasts.toasts().empty());
    EXPECT_EQ(f.app.overlays->toasts.toasts().back().text, "mcp_catalog/toggle failed");

    // A connector's tool: "alias", no "source"; a plugin-managed source is refused.
    f.app.mcp->detail.emplace("gdrive", MCPSourceKind::connector);
    f.app.mcp->selected = 0;
    toggle::set_disabled(f.app, *f.client, true);
    EXPECT_EQ(f.last("connector_catalog/toggle")->params.dump(),
              R"({"alias":"gdrive","disabled":true,"toolName":"f","sessionId":"s-1"})");
    f.reply("connector_catalog/toggle", Json{{"runtime", {{"mcp", screen_catalogue()}}}});
    f.apply();
    // Index 1 is alpha in catalogue order. The answer above replaced the state with a fresh
    // catalogue, so the plug-in name has to be set after it, not before.
    f.app.mcp->state.sources[1].plugin_name = "kit";
    f.app.mcp->detail.reset();
    f.highlight("alpha");
    // The number of sent messages is taken before the call, so an unchanged number proves the
    // refusal happens without asking the server.
    const std::size_t before = f.sent().size();
    toggle::set_disabled(f.app, *f.client, true);
    EXPECT_EQ(f.sent().size(), before);
    EXPECT_EQ(f.app.overlays->toasts.toasts().back().text,
              "alpha is managed by the kit plugin and cannot be toggled here.");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenToggle, AnswerWithoutRuntimeUpdatesOnlyAnOpenScreen) {
    // d, Esc, answer: no read, no reopening.
    McpScreen f;
    f.show("");
    f.answer_read();
    f.highlight("alpha");
    toggle::set_disabled(f.app, *f.client, true);
    browser::close(f.app);
    // The answer has no runtime value. On an open screen that leads to a new read, but the screen
    // was closed in between, so the count must stay at the one read from opening.
    f.reply("mcp_catalog/toggle", Json::object());
    f.apply();
    EXPECT_EQ(f.count("mcp_catalog/read"), 1u);
    EXPECT_FALSE(f.app.mcp->open);
    EXPECT_EQ(f.texts().back(), "MCP and connectors closed.");

    // d, answer while open: one update-only read that keeps the highlight.
    McpScreen g;
    g.show("");
    g.answer_read();
    g.highlight("alpha");
    toggle::set_disabled(g.app, *g.client, true);
    g.reply("mcp_catalog/toggle", Json::object());
    g.apply();
    ASSERT_EQ(g.count("mcp_catalog/read"), 2u);
    Json disabled = screen_catalogue();
    // The status is set while alpha is still at index 1. Erasing beta first would move alpha to
    // index 0, and the change would hit gdrive instead.
    disabled["sources"][1]["status"] = "disabled";
    disabled["sources"].erase(0);
    g.answer_read(disabled);
    EXPECT_TRUE(g.app.mcp->open);
    ASSERT_NE(g.highlighted(), nullptr);
    EXPECT_EQ(g.highlighted()->name, "alpha");
    EXPECT_EQ(g.highlighted()->status_text, "disabled");
    // The last transcript line is still the one from the first opening, so the second read updated
    // the state without announcing the screen again.
    EXPECT_EQ(g.texts().back(), "MCP and connectors opened...");
    EXPECT_EQ(f.app.in_flight.count() + g.app.in_flight.count(), 0u);
}

TEST(McpScreenRefresh, TwoPressesSendOneRediscoveryInOrder) {
    McpScreen f;
    f.show("");
    f.answer_read();
    refresh::refresh(f.app, *f.client);
    // The first press has set the refreshing flag, so the second one must add no requests; the
    // order check below would otherwise find the methods twice.
    refresh::refresh(f.app, *f.client);
    EXPECT_EQ(rows::title(f.app.mcp), "MCP Servers & Connectors  (refreshing)");
    f.reply("session/ready/wait", Json::object());
    // The connector refresh fails on purpose. The server refresh must still follow, since one
    // failing step may not stop the chain.
    f.fail("connector_catalog/refresh", -1, "x");
    f.reply("mcp_catalog/refresh", Json{{"runtime", {{"mcp", screen_catalogue()}}}});
    f.apply();
    std::vector<std::string> order;
    for (const auto& m : f.methods())
        if (m.find("refresh") != std::string::npos || m == "session/ready/wait") order.push_back(m);
    EXPECT_EQ(order, (std::vector<std::string>{"session/ready/wait", "connector_catalog/refresh",
                                               "mcp_catalog/refresh"}));
    EXPECT_FALSE(f.app.mcp->refreshing);
    // The background deadline: an hour on when never set, a minute on after it passed.
    f.app.mcp->refresh_deadline.reset();
    // The margins, 59 minutes for an hour and 61 seconds for a minute, leave room for the time
    // that passes between the two clock readings.
    EXPECT_GT(refresh::refresh_deadline(f.app), std::chrono::steady_clock::now() + std::chrono::minutes(59));
    refresh::background_refresh(f.app, *f.client);
    EXPECT_LT(refresh::refresh_deadline(f.app), std::chrono::steady_clock::now() + std::chrono::seconds(61));
    EXPECT_TRUE(f.app.mcp->refreshing);
    // Failing the first step of the chain must also clear the refreshing flag. If it stayed set,
    // further refreshes would be dropped like the second press above.
    f.fail("session/ready/wait", -1, "x");
    f.apply();
    EXPECT_FALSE(f.app.mcp->refreshing);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenAuth, AuthRequestedOverAFullChannelIsDropped) {
    McpScreen f;
    f.show("");
    f.answer_read();
    f.app.mcp->detail.emplace("beta", MCPSourceKind::server);
    // Each request counts as in flight while its event waits in the channel. The ninth is dropped,
    // so its count must not remain, or it could never be given back and the final 0 would not be
    // reached.
    for (int i = 0; i < 8; ++i) browser::request_auth(f.app);
    EXPECT_EQ(f.app.in_flight.count(), 8u);
    browser::request_auth(f.app);  // the ninth finds the channel full
    EXPECT_EQ(f.app.in_flight.count(), 8u);
    f.apply();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenNotices, ToastsInKeyOrderThenOneMessage) {
    McpScreen f;
    // Sources and errors are listed out of order on purpose: the message must name aa before zz,
    // and the toasts must come as a, then b. The connector cc also needs auth but is left out of
    // the server message.
    Json mcp = {{"sources",
                 {screen_source("zz", "needs_auth"), screen_source("aa", "needs_auth"),
                  screen_source("cc", "needs_auth", Json::array(), "connector")}},
                {"discoveryErrors", {{"b", "late"}, {"a", "refused"}}}};
    notices::show_post_init_notices(f.app, Json{{"runtime", {{"mcp", mcp}}}});
    const auto& toasts = f.app.overlays->toasts.toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].text, "MCP server 'a' failed to connect: refused");
    EXPECT_EQ(toasts[1].text, "MCP server 'b' failed to connect: late");
    EXPECT_EQ(f.texts(), std::vector<std::string>{"MCP servers need OAuth authentication: aa, zz. Run `/mcp login aa` "
                                                  "to start with 'aa'."});
    // A single source gets its own wording, in which the name appears both in the sentence and in
    // the command.
    McpScreen g;
    notices::show_post_init_notices(g.app, Json{{"runtime", {{"mcp", {{"sources", {screen_source("x", "needs_auth")}}}}}}});
    EXPECT_EQ(g.texts(), std::vector<std::string>{
                             "MCP server 'x' needs OAuth authentication. Run `/mcp login x` to authenticate."});
}

TEST(McpScreenAuth, AnAuthUrlOpensOnlyWhileALoginWaits) {
    test::ScratchDir dir;
    const auto log = dir.path() / "actions.jsonl";
    // Sends browser actions to a log file for the length of this test, so the test can count
    // openings by reading the file.
    test::ScopedEnv env("QARV_E2E_ACTION_LOG", log.string());
    McpScreen f;
    auto announce = [&](const char* url) {
        Json params{{"url", url}};
        EXPECT_FALSE(event_handler::apply_notification(f.app, *f.client, {"mcp_catalog/authUrl", params}));
    };
    // Reads the file from the start each time, so the result is the total so far. While nothing
    // has been logged the file may not exist; the stream then gives no lines and the count is 0.
    auto opened = [&] {
        std::ifstream in(log);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("open_url") != std::string::npos;
        return n;
    };
    announce("https://idp.example/a");
    EXPECT_EQ(opened(), 0u);
    f.show("login beta");
    ASSERT_EQ(f.last("mcp_catalog/login")->params.dump(), R"({"sessionId":"s-1","name":"beta"})");
    announce("https://idp.example/b");
    // A login is waiting at this point, yet the count goes up by one and not by two: the https
    // address opens, the file address does not.
    announce("file:///etc/passwd");
    EXPECT_EQ(opened(), 1u);
    f.reply("mcp_catalog/login", Json::object());
    f.apply();
    announce("https://idp.example/c");
    EXPECT_EQ(opened(), 1u);
    const auto texts = f.texts();
    std::size_t shown = 0;
    for (const auto& t : texts) shown += t.starts_with("Open this URL in your browser:\n\n  ");
    // All four addresses are shown in the transcript, including the one before the login, the file
    // address and the one after it. The waiting login decides about opening, not about showing.
    EXPECT_EQ(shown, 4u);
    EXPECT_EQ(texts.back(), "Open this URL in your browser:\n\n  https://idp.example/c");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "MCP server `beta` authenticated."), texts.end());
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpScreenMouse, PressHighlightsReleaseOverTheSameRowOpens) {
    McpScreen f;
    f.show("");
    f.answer_read();
    // The geometry of a drawn list: one line per row from row 10, the field on row 8.
    auto& mcp = *f.app.mcp;
    const std::size_t n = rows::rows(mcp).size();
    mcp.list_area = tui::Rect(1, 10, 80, static_cast<std::uint16_t>(n));
    mcp.search_area = tui::Rect(6, 8, 70, 1);
    mcp.line_rows.clear();
    for (std::size_t i = 0; i < n; ++i) mcp.line_rows.push_back(i);
    // Rows: 0 title, 1 alpha, 2 beta, 3 spacer, 4 title, 5 Drive.
    browser::press(f.app, 3, 12);
    browser::release(f.app, 3, 11);  // released over another row: only the highlight
    EXPECT_EQ(mcp.selected, 2u);
    EXPECT_FALSE(mcp.detail.has_value());
    browser::press(f.app, 3, 10);  // a title takes nothing
    EXPECT_EQ(mcp.selected, 2u);
    browser::press(f.app, 10, 8);
    EXPECT_TRUE(mcp.search_focused);
    // A press on a source row takes the focus away from the search field and highlights alpha. The
    // page opens with the release over that same row, not with the press.
    browser::press(f.app, 3, 11);
    EXPECT_FALSE(mcp.search_focused);
    browser::release(f.app, 3, 11);
    ASSERT_TRUE(mcp.detail.has_value());
    EXPECT_EQ(mcp.detail->first, "alpha");
    // On the detail page a tool row is highlighted by a click and nothing more.
    mcp.line_rows = {0, 1};
    mcp.list_area = tui::Rect(1, 10, 80, 2);
    browser::press(f.app, 3, 11);
    browser::release(f.app, 3, 11);
    EXPECT_EQ(mcp.selected, 1u);
    EXPECT_EQ(mcp.detail->first, "alpha");
    f.apply();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::mcp
