// The rows of the MCP screen, rebuilt from the screen state whenever they are
// needed (every frame, key, click and selection change): the list page's two
// groups, or one source's detail page.
//
//   for (const rows::Row& row : rows::rows(app.mcp)) ...
//   rows::title(app.mcp);                                  // "MCP Servers & Connectors"
//   const MCPSourceSummary* s = rows::viewing_source(app.mcp);
//   mcp::reconcile_selection(app.mcp);                     // after state, page or query changes
//
// Column widths count Unicode scalar values, not display cells. The list is
// sorted by (has tools, folded label, name); a query filters and ranks it by
// fuzzy score, stably.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/mcp.hpp"

namespace qarv::mcp::rows {

struct Title {
    std::string text;
};
struct Spacer {};
struct Note {
    std::string text;
};
struct Detail {
    std::string text;
};
struct Hint {
    std::string prefix, key, suffix;
};
struct Source {
    std::string name;       // the source's identity
    std::string label;      // padded to the group's widths, as are the next three
    std::string transport;  // "[{transport}]"
    std::string plugin;     // "[plugin:{name}]", or empty
    std::string tools;      // labels::tool_label
    std::string status_text;
    std::string_view status_icon;
    MCPSourceKind kind = MCPSourceKind::server;
    bool ok = false;           // connected or enabled
    bool awaits_auth = false;  // needs_auth without an error
};
struct Tool {
    std::string name, description;
    bool enabled = true;
};
struct ManageConnectors {};

struct Row {
    std::variant<Title, Spacer, Note, Detail, Hint, Source, Tool, ManageConnectors> item;

    // Source, Tool and ManageConnectors rows take the highlight.
    bool selectable() const;
    // "server:{name}" / "connector:{name}", "tool:{name}", "action:manage-connectors";
    // none for the rest.
    std::optional<std::string> id() const;
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&item);
    }
};

std::vector<Row> rows(const MCPApp& mcp);
std::string title(const MCPApp& mcp);

// The source named `name` of `kind`; without a kind the first server of that
// name, else the first source of any kind.
const MCPSourceSummary* find_source(const MCPState& state, std::string_view name,
                                    std::optional<MCPSourceKind> kind);
MCPSourceSummary* find_source(MCPState& state, std::string_view name, std::optional<MCPSourceKind> kind);
// The source of the open detail page; none on the list page or when it vanished.
const MCPSourceSummary* viewing_source(const MCPApp& mcp);
// needs_auth and no error: opening it hands over to a sign-in screen.
bool awaits_auth(const MCPSourceSummary& source);

// The steps of `rows`.
std::vector<const MCPSourceSummary*> sources(const std::vector<MCPSourceSummary>& all, MCPSourceKind kind);
std::vector<const MCPSourceSummary*> filtered_sources(const std::vector<MCPSourceSummary>& all, MCPSourceKind kind,
                                                      std::string_view query);
void list_rows(const MCPApp& mcp, std::vector<Row>& out);
void detail_rows(const MCPState& state, const MCPSourceSummary& source, std::vector<Row>& out);
void add_source_group(std::vector<Row>& out, std::string_view title,
                      const std::vector<const MCPSourceSummary*>& group, bool manage);

}  // namespace qarv::mcp::rows

namespace qarv::mcp {

// Puts `selected` back on a selectable row: kept when it is one, else the
// first Source row, else the first selectable row, else clamped to the rows.
void reconcile_selection(MCPApp& mcp);

}  // namespace qarv::mcp
