// The MCP screen's rows, labels, selection rule, key hints and search field,
// computed from hand-made catalogue states.
#include "mcp/rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/browser.hpp"
#include "mcp/labels.hpp"
#include "mcp/search.hpp"

namespace qarv::mcp {
namespace {

using server::proto_mcp::MCPToolSummary;
using K = MCPSourceKind;
using St = MCPSourceStatus;

// Builds one catalogue source by hand. The defaults give a connected server without tools, so a
// test names just what it varies. The transport follows from the kind, and the expected rows show
// it in brackets as [stdio] or [http].
MCPSourceSummary rows_source(std::string name, K kind = K::server, St status = St::connected, int tools = 0,
                             std::string display = "") {
    MCPSourceSummary s;
    s.name = std::move(name);
    s.display_name = std::move(display);
    s.kind = kind;
    s.transport = kind == K::server ? "stdio" : "http";
    s.status = status;
    // Tool names count up from zero, so tools = 2 gives t0 and t1, each enabled and without a
    // description. Tests that need a disabled tool switch it off afterwards.
    for (int i = 0; i < tools; ++i) s.tools.push_back({"t" + std::to_string(i), "", true});
    return s;
}

// Each row as one line of text: its variant and its texts.
std::string rows_describe(const rows::Row& row) {
    // get returns a null pointer when the row holds another variant, so the tests run one after
    // the other until one matches. Whatever matches none of them falls through to "Manage" at the
    // end, so a new row variant needs its own branch here.
    if (const auto* t = row.get<rows::Title>()) return "Title " + t->text;
    if (row.get<rows::Spacer>()) return "Spacer";
    if (const auto* n = row.get<rows::Note>()) return "Note " + n->text;
    if (const auto* d = row.get<rows::Detail>()) return "Detail " + d->text;
    if (const auto* h = row.get<rows::Hint>()) return "Hint " + h->prefix + "[" + h->key + "]" + h->suffix;
    // The bars keep the cells apart, so column padding and an empty plug-in cell show up in a
    // comparison. A connector without a plug-in reads "|[http]||1 tool|".
    if (const auto* s = row.get<rows::Source>())
        return "Source |" + s->label + "|" + s->transport + "|" + s->plugin + "|" + s->tools + "|" +
               std::string(s->status_icon) + " " + s->status_text;
    // The description and the " off" mark appear just when they apply: a disabled tool with a
    // description reads "Tool alpha - first off", an enabled one without reads "Tool zeta".
    if (const auto* t = row.get<rows::Tool>())
        return "Tool " + t->name + (t->description.empty() ? "" : " - " + t->description) + (t->enabled ? "" : " off");
    return "Manage";
}

// Recomputes the page from the state on each call, so a test can change the state and compare the
// whole page again, order included.
std::vector<std::string> rows_texts(const MCPApp& mcp) {
    std::vector<std::string> out;
    for (const auto& r : rows::rows(mcp)) out.push_back(rows_describe(r));
    return out;
}

// Wraps the sources in a screen state in the order given; grouping and sorting are left to
// rows::rows. Apart from the sources and the optional manage URL, the state keeps its defaults: no
// detail page and no query.
MCPApp rows_app(std::vector<MCPSourceSummary> sources, bool manage = false) {
    MCPApp mcp;
    mcp.state.sources = std::move(sources);
    if (manage) mcp.state.manage_connectors_url = "https://connect.example/manage";
    return mcp;
}

TEST(McpRows, ListTitlesGroupsAndManageRow) {
    struct RowsCase {
        const char* name;
        MCPApp mcp;
        std::string query;
        std::string title;
        std::vector<std::string> rows;
    };
    // The cases pin down three less obvious rules. The manage row belongs to the connector group,
    // so a URL with servers alone adds nothing. The title looks at the whole catalogue, so it
    // still says "& Connectors" when the filter hides them. Servers come before connectors even
    // when the catalogue lists them the other way round.
    std::vector<RowsCase> cases = {
        {"only connectors",
         rows_app({rows_source("gd", K::connector, St::enabled, 1, "Drive")}, true),
         "",
         "MCP Servers & Connectors",
         {"Title Available Connectors", "Manage", "Source |Drive|[http]||1 tool|● enabled"}},
        {"servers with a manage URL",
         rows_app({rows_source("a", K::server, St::connected, 2)}, true),
         "",
         "MCP Servers",
         {"Title Local MCP Servers", "Source |a|[stdio]||2 tools|● connected"}},
        {"a filter hiding the connectors",
         rows_app({rows_source("alpha", K::server, St::connected, 1), rows_source("gd", K::connector, St::enabled, 1)},
                  true),
         "alp",
         "MCP Servers & Connectors",
         {"Title Local MCP Servers", "Source |alpha|[stdio]||1 tool|● connected"}},
        {"both groups",
         rows_app({rows_source("gd", K::connector, St::unavailable), rows_source("s", K::server, St::unavailable)}),
         "",
         "MCP Servers & Connectors",
         {"Title Local MCP Servers", "Source |s|[stdio]||tool discovery failed|○ error - check your config", "Spacer",
          "Title Available Connectors", "Source |gd|[http]||no tools|○ error - try refreshing"}},
        {"nothing matches", rows_app({rows_source("a")}), "zz", "MCP Servers",
         {"Note No matching MCP servers or connectors"}},
        {"spaces only, empty catalogue", rows_app({}), "   ", "MCP Servers",
         {"Note No MCP servers or connectors configured"}},
    };
    // The loop takes each case by non-const reference because the query is written into the case's
    // own state before the title and rows are computed.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.mcp.search.text = c.query;
        EXPECT_EQ(rows::title(c.mcp), c.title);
        EXPECT_EQ(rows_texts(c.mcp), c.rows);
    }
}

TEST(McpRows, SortPaddingAndRefreshingTitle) {
    // Sources with tools first, then the folded label, then the name.
    auto mcp = rows_app({rows_source("A"), rows_source("b", K::server, St::connected, 1),
                         rows_source("Beta", K::server, St::connected, 1), rows_source("alpha", K::server, St::connected, 1),
                         rows_source("z2", K::server, St::connected, 1, "same"),
                         rows_source("z1", K::server, St::connected, 1, "same")});
    // "A" is the source without tools, so it sorts last although its folded label would come
    // first. Giving it the plug-in checks that a cell on the last row widens the column for the
    // rows above.
    mcp.state.sources[0].plugin_name = "kit";
    std::vector<std::string> names;
    for (const auto& r : rows::rows(mcp))
        if (const auto* s = r.get<rows::Source>()) names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "b", "Beta", "z1", "z2", "A"}));
    // Row 0 is the group title, so the sources start at index 1: alpha is row 1, b is row 2 and A
    // is row 6. The text "[plugin:kit]" has 12 characters, which is where the 12 blanks come from.
    const auto all = rows::rows(mcp);
    // Every plugin column is as wide as the one plug-in text; labels pad to "alpha".
    EXPECT_EQ(all[1].get<rows::Source>()->plugin, std::string(12, ' '));
    EXPECT_EQ(all[6].get<rows::Source>()->plugin, "[plugin:kit]");
    EXPECT_EQ(all[2].get<rows::Source>()->label, "b    ");
    mcp.refreshing = true;
    EXPECT_EQ(rows::title(mcp), "MCP Servers  (refreshing)");
    // The refreshing flag is still set here, yet the detail title carries no "(refreshing)"
    // suffix; that suffix belongs to the list title.
    mcp.detail.emplace("alpha", K::server);
    EXPECT_EQ(rows::title(mcp), "MCP Server: alpha");
}

TEST(McpRows, DetailPageRules) {
    struct DetailCase {
        const char* name;
        MCPSourceSummary source;
        std::vector<std::string> rows;
    };
    // This source is connected and has a tool, so either the error or the tool list could be
    // shown. The expected rows prove that the error is checked first.
    auto with_error = rows_source("e", K::server, St::connected, 1);
    with_error.error = "spawn failed";
    auto tools = rows_source("t", K::server, St::connected);
    // Two tools share the name alpha, with different descriptions. They must stay in catalogue
    // order after sorting, first before second, which an unstable sort would not guarantee.
    tools.tools = {{"zeta", "", true}, {"alpha", "first", false}, {"alpha", "second", true}};
    std::vector<DetailCase> cases = {
        {"an error wins over tools", with_error, {"Note Failed to bootstrap", "Detail spawn failed"}},
        {"needs auth: nothing", rows_source("n", K::server, St::needs_auth), {}},
        {"needs setup",
         rows_source("n", K::server, St::needs_setup),
         {"Hint Set up credentials in the Zorvane dashboard, then press [r] to refresh."}},
        {"tools by name, stable", tools, {"Tool alpha - first off", "Tool alpha - second", "Tool zeta"}},
        {"unavailable server with a discovery error",
         rows_source("u", K::server, St::unavailable),
         {"Note Tool discovery failed", "Detail timed out"}},
        {"unavailable server without one", rows_source("v", K::server, St::unavailable), {"Note Tool discovery failed"}},
        {"otherwise", rows_source("c", K::connector, St::unavailable), {"Note No tools discovered"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mcp = rows_app({c.source});
        // Every case gets the same discovery error, keyed by the name u. Source v is just as
        // unavailable but has no entry under its name, so its page shows the note without a detail
        // line.
        mcp.state.discovery_errors["u"] = "timed out";
        mcp.detail.emplace(c.source.name, c.source.kind);
        EXPECT_EQ(rows_texts(mcp), c.rows);
    }
    // A detail naming a vanished source shows the list.
    auto mcp = rows_app({rows_source("a")});
    // The detail holds a name and a kind, not a pointer to the source, so it can outlive the
    // source it names. The first row is then a group title instead of a detail row.
    mcp.detail.emplace("gone", K::server);
    EXPECT_EQ(rows_texts(mcp).front(), "Title Local MCP Servers");
}

TEST(McpRows, IdsFindSourceAndSelection) {
    // Both sources are called x, so the name alone can't tell them apart. The row id puts the kind
    // in front, and titles and spacers have no id at all.
    auto mcp = rows_app({rows_source("x", K::connector), rows_source("x", K::server)}, true);
    const auto all = rows::rows(mcp);
    std::vector<std::optional<std::string>> ids;
    for (const auto& r : all) ids.push_back(r.id());
    EXPECT_EQ(ids, (std::vector<std::optional<std::string>>{std::nullopt, "server:x", std::nullopt, std::nullopt,
                                                            "action:manage-connectors", "connector:x"}));
    // Without a kind the server wins, although the connector stands first in the catalogue. An
    // unknown name gives a null pointer, which callers must check before use.
    EXPECT_EQ(rows::find_source(mcp.state, "x", std::nullopt)->kind, K::server);
    EXPECT_EQ(rows::find_source(mcp.state, "x", K::connector)->kind, K::connector);
    EXPECT_EQ(rows::find_source(mcp.state, "y", std::nullopt), nullptr);

    // Kept on a selectable row; else the first Source row (not the manage row).
    mcp.selected = 4;
    // Row 4 is the manage row. It can be selected, so the selection stays there; the fallback from
    // the title in row 0 passes over it and would land on a source.
    reconcile_selection(mcp);
    EXPECT_EQ(mcp.selected, 4u);
    mcp.selected = 0;
    reconcile_selection(mcp);
    EXPECT_EQ(mcp.selected, 1u);
    auto empty = rows_app({});
    // An index past the end of a page without selectable rows comes back as 0 instead of staying
    // out of range.
    empty.selected = 7;
    reconcile_selection(empty);
    EXPECT_EQ(empty.selected, 0u);
}

TEST(McpLabels, ToolLabelStatusAndPad) {
    auto one_off = rows_source("a", K::server, St::connected, 1);
    one_off.tools[0].enabled = false;
    auto half = rows_source("a", K::server, St::connected, 2);
    half.tools[1].enabled = false;
    // The ratio appears once a tool is disabled, and the noun follows the total, not the enabled
    // count: 0 of 1 reads "0/1 tool" and 1 of 2 reads "1/2 tools". Without tools, an unavailable
    // server reports failed discovery where a connector just has none.
    const std::pair<MCPSourceSummary, const char*> tools[] = {
        {one_off, "0/1 tool"},
        {half, "1/2 tools"},
        {rows_source("a", K::server, St::connected, 2), "2 tools"},
        {rows_source("a", K::server, St::unavailable), "tool discovery failed"},
        {rows_source("a", K::connector, St::unavailable), "no tools"},
        {rows_source("a"), "no tools"},
    };
    for (const auto& [s, text] : tools) EXPECT_EQ(labels::tool_label(s), text);

    // The filled circle goes together with ok being true, for connected and enabled. Unavailable
    // is listed for both kinds because its advice depends on the kind.
    const std::tuple<St, K, const char*, bool, const char*> statuses[] = {
        {St::disabled, K::server, "○", false, "disabled"},
        {St::connected, K::server, "●", true, "connected"},
        {St::enabled, K::connector, "●", true, "enabled"},
        {St::needs_auth, K::server, "○", false, "needs auth"},
        {St::needs_setup, K::server, "○", false, "needs setup"},
        {St::unavailable, K::server, "○", false, "error - check your config"},
        {St::unavailable, K::connector, "○", false, "error - try refreshing"},
    };
    for (const auto& [status, kind, icon, ok, text] : statuses) {
        const auto s = labels::source_status(rows_source("a", kind, status));
        EXPECT_EQ(s.icon, icon);
        EXPECT_EQ(s.ok, ok);
        EXPECT_EQ(s.text, text);
    }
    // The letter takes two bytes in UTF-8 but fills one column, so a width of 3 needs two blanks.
    // Counting bytes would add one and shift the columns after it.
    EXPECT_EQ(labels::pad("é", 3), "é  ");  // scalar values, not bytes
    EXPECT_EQ(labels::pad("long", 2), "long");
}

TEST(McpHelp, HintsPerPageAndRow) {
    // Joins keys and descriptions without adding anything, so the blanks in the expected lines
    // must come from the pairs themselves.
    auto join = [](const std::vector<help::Pair>& pairs) {
        std::string out;
        for (const auto& [k, d] : pairs) out += std::string(k) + std::string(d);
        return out;
    };
    auto mcp = rows_app({rows_source("a", K::server, St::connected, 1), rows_source("b", K::server, St::needs_auth)});
    // Source a has a tool and sorts first, so row 1 is a and row 2 is b. The text for Enter
    // follows the highlighted source: b needs auth and offers Connect.
    mcp.selected = 1;
    EXPECT_EQ(join(help::help_text(mcp)), "↑↓/jk Navigate  Enter Show tools  d Disable  e Enable  r Refresh  Esc Close");
    mcp.selected = 2;
    EXPECT_EQ(join(help::help_text(mcp)), "↑↓/jk Navigate  Enter Connect  d Disable  e Enable  r Refresh  Esc Close");
    mcp.detail.emplace("a", K::server);
    EXPECT_EQ(join(help::help_text(mcp)), "↑↓/jk Navigate  d Disable  e Enable  r Refresh  Backspace Back  Esc Close");
    // emplace replaces the detail set before. The page of b has no tools to switch, so the d and e
    // hints disappear.
    mcp.detail.emplace("b", K::server);
    EXPECT_EQ(join(help::help_text(mcp)), "↑↓/jk Navigate  r Refresh  Backspace Back  Esc Close");
}

tui::KeyEvent rows_key(tui::KeyCode code, std::uint8_t mods = tui::mods::kNone) { return {code, mods}; }

TEST(McpSearch, FieldKeysLimitAndPaste) {
    using T = tui::KeyCode::Type;
    auto mcp = rows_app({rows_source("alpha", K::server, St::connected, 1), rows_source("beta")});
    // Focusing: "/" or Left without modifiers only.
    EXPECT_FALSE(search::handle_key(mcp, rows_key(tui::KeyCode::ch(U'/'), tui::mods::kAlt)));
    EXPECT_FALSE(search::handle_key(mcp, rows_key(tui::KeyCode::of(T::Left), tui::mods::kControl)));
    EXPECT_FALSE(mcp.search_focused);
    EXPECT_TRUE(search::handle_key(mcp, rows_key(tui::KeyCode::ch(U'/'))));
    EXPECT_TRUE(mcp.search_focused);
    // Esc is refused even while the field has the focus, so the caller still gets to handle it.
    EXPECT_FALSE(search::handle_key(mcp, rows_key(tui::KeyCode::of(T::Esc))));

    // 1,023 bytes take a one-byte character but not a two-byte one.
    mcp.search.text = std::string(1023, 'x');
    // The limit is 1,024 bytes. A two-byte character would make 1,025 and is refused whole,
    // leaving the text as it was; a one-byte character fills the last place.
    mcp.search.cursor = 1023;
    EXPECT_FALSE(search::edit(mcp.search, U'é'));
    EXPECT_EQ(mcp.search.text.size(), 1023u);
    EXPECT_TRUE(search::edit(mcp.search, U'y'));
    EXPECT_EQ(mcp.search.text.size(), 1024u);
    EXPECT_FALSE(search::edit(mcp.search, U'z'));
    EXPECT_FALSE(search::edit(mcp.search, 0x07));

    // Backspace on an empty field is a change: back to the top, onto a Source row.
    mcp.search = SearchField{};
    // The focus taken with "/" above still holds, so the next keys reach the field. Selection and
    // scroll are put out of place first to show that the handler resets them.
    mcp.selected = 0;
    mcp.scroll = 5;
    mcp.manual_scroll = true;
    EXPECT_TRUE(search::handle_key(mcp, rows_key(tui::KeyCode::of(T::Backspace))));
    EXPECT_EQ(mcp.selected, 1u);
    EXPECT_EQ(mcp.scroll, 0u);
    EXPECT_FALSE(mcp.manual_scroll);
    EXPECT_TRUE(search::handle_key(mcp, rows_key(tui::KeyCode::of(T::PageDown))));  // no mapping: consumed

    // A paste drops line breaks; Up leaves the field onto the last selectable row.
    search::paste(mcp, "a\nb");
    EXPECT_EQ(mcp.search.text, "ab");
    mcp.search = SearchField{};
    // The field was replaced directly, behind the handler's back, so query_changed is called by
    // hand to bring the view in line. With no filter both sources are listed and beta in row 2 is
    // the last one.
    search::query_changed(mcp);
    EXPECT_TRUE(search::handle_key(mcp, rows_key(tui::KeyCode::of(T::Up))));
    EXPECT_FALSE(mcp.search_focused);
    EXPECT_EQ(mcp.selected, 2u);

    // With no selectable row Enter keeps the focus; on a detail page the field takes nothing.
    auto none = rows_app({});
    search::focus(none);
    EXPECT_TRUE(search::handle_key(none, rows_key(tui::KeyCode::of(T::Enter))));
    EXPECT_TRUE(none.search_focused);
    mcp.detail.emplace("alpha", K::server);
    EXPECT_FALSE(search::handle_key(mcp, rows_key(tui::KeyCode::ch(U'/'))));
    search::paste(mcp, "zz");
    EXPECT_EQ(mcp.search.text, "");
}

TEST(McpBrowser, NavigateCyclesThroughTheSearchFieldOnTheListOnly) {
    auto mcp = rows_app({rows_source("a", K::server, St::connected, 1), rows_source("b")});
    // The list has a title in row 0 and the sources in rows 1 and 2. In navigate, false moves up
    // and true moves down; going past either end lands in the search field.
    mcp.selected = 1;
    browser::navigate(mcp, false);
    EXPECT_TRUE(mcp.search_focused);
    mcp.search_focused = false;
    browser::navigate(mcp, true);
    EXPECT_EQ(mcp.selected, 2u);
    browser::navigate(mcp, true);
    EXPECT_TRUE(mcp.search_focused);

    // The detail page of a has a single tool row and no search field, so moving down and up leaves
    // the selection at 0 and the focus off.
    mcp.search_focused = false;
    mcp.detail.emplace("a", K::server);
    mcp.selected = 0;
    browser::navigate(mcp, true);
    browser::navigate(mcp, false);
    EXPECT_FALSE(mcp.search_focused);
    EXPECT_EQ(mcp.selected, 0u);

    // The wheel sets the manual flag even though the offset stays 0 here. The next key movement
    // clears it again.
    browser::wheel(mcp, true);
    EXPECT_EQ(mcp.scroll, 0u);
    EXPECT_TRUE(mcp.manual_scroll);
    browser::navigate(mcp, true);
    EXPECT_FALSE(mcp.manual_scroll);
}

}  // namespace
}  // namespace qarv::mcp
