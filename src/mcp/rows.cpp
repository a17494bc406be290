/*
 * Turns the MCP screen state into a flat list of typed rows plus a title. rows() looks up the
 * source of the open detail page and builds either that page or the list page, where each group is
 * filtered, sorted and then padded into columns. The rows are not cached, so `selected` is a bare
 * index into a list that can change under it; reconcile_selection must run after such a change to
 * bring it back onto a usable row.
 */
#include "mcp/rows.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "common/casefold.hpp"
#include "common/text.hpp"
#include "mcp/labels.hpp"
#include "utils/fuzzy.hpp"

namespace qarv::mcp::rows {

namespace rows_detail {

using server::proto_mcp::wire_name;

// One body serves the const and the mutable lookup; the pointer type follows `State`. Without a
// kind, a server wins at once while the first other match is only remembered: for a connector
// "beta" listed before a server "beta", the server is returned.
template <typename State>
auto* find_in(State& state, std::string_view name, std::optional<MCPSourceKind> kind) {
    decltype(&state.sources.front()) any = nullptr;
    for (auto& s : state.sources) {
        if (s.name != name) continue;
        if (kind) {
            if (s.kind == *kind) return &s;
            continue;
        }
        if (s.kind == MCPSourceKind::server) return &s;
        if (any == nullptr) any = &s;
    }
    return kind ? nullptr : any;
}

}  // namespace rows_detail

bool Row::selectable() const {
    return std::holds_alternative<Source>(item) || std::holds_alternative<Tool>(item) ||
           std::holds_alternative<ManageConnectors>(item);
}

std::optional<std::string> Row::id() const {
    // The kind is part of the id so that a server and a connector with the same name stay
    // distinct.
    if (const auto* s = get<Source>()) return fmt::format("{}:{}", rows_detail::wire_name(s->kind), s->name);
    if (const auto* t = get<Tool>()) return fmt::format("tool:{}", t->name);
    if (get<ManageConnectors>() != nullptr) return std::string("action:manage-connectors");
    return std::nullopt;
}

const MCPSourceSummary* find_source(const MCPState& state, std::string_view name, std::optional<MCPSourceKind> kind) {
    return rows_detail::find_in(state, name, kind);
}

MCPSourceSummary* find_source(MCPState& state, std::string_view name, std::optional<MCPSourceKind> kind) {
    return rows_detail::find_in(state, name, kind);
}

const MCPSourceSummary* viewing_source(const MCPApp& mcp) {
    if (!mcp.detail) return nullptr;
    // The page is remembered by name and kind, not by pointer, so it survives a rebuilt source
    // list. If the source is gone the result is null and rows() falls back to the list page.
    return find_source(mcp.state, mcp.detail->first, mcp.detail->second);
}

bool awaits_auth(const MCPSourceSummary& source) {
    // An error wins over needs_auth, as it does in detail_rows.
    return source.status == MCPSourceStatus::needs_auth && !source.error;
}

// The result points into `all`, which must stay alive and unchanged while the pointers are in use.
std::vector<const MCPSourceSummary*> sources(const std::vector<MCPSourceSummary>& all, MCPSourceKind kind) {
    // Each label is folded once; the sort compares the folded copies.
    struct Keyed {
        const MCPSourceSummary* source;
        std::string folded;
    };
    std::vector<Keyed> keyed;
    for (const auto& s : all)
        if (s.kind == kind) keyed.push_back({&s, casefold::fold(s.label())});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const bool a_tools = !a.source->tools.empty();
        const bool b_tools = !b.source->tools.empty();
        // Sources with tools come first whatever their label, so "zeta" with one tool precedes
        // "alpha" with none.
        if (a_tools != b_tools) return a_tools;
        if (a.folded != b.folded) return a.folded < b.folded;
        return a.source->name < b.source->name;
    });
    std::vector<const MCPSourceSummary*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.source);
    return out;
}

std::vector<const MCPSourceSummary*> filtered_sources(const std::vector<MCPSourceSummary>& all, MCPSourceKind kind,
                                                      std::string_view query) {
    auto sorted = sources(all, kind);
    const std::string_view trimmed = text::trim(query);
    if (trimmed.empty()) return sorted;
    utils::fuzzy::Scorer scorer(trimmed);
    std::vector<std::pair<std::int64_t, const MCPSourceSummary*>> scored;
    for (const auto* s : sorted)
        if (auto score = scorer(s->label())) scored.emplace_back(*score, s);
    // Ties keep the order from sources(): scores 5, 9, 5 for a, b, c come out as b, a, c.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const MCPSourceSummary*> out;
    out.reserve(scored.size());
    for (const auto& [score, s] : scored) out.push_back(s);
    return out;
}

void add_source_group(std::vector<Row>& out, std::string_view title, const std::vector<const MCPSourceSummary*>& group,
                      bool manage) {
    out.push_back({Title{std::string(title)}});
    if (manage) out.push_back({ManageConnectors{}});
    // Columns align only if the widths are known before the first row is padded, hence one pass to
    // measure and another to build.
    std::size_t label_w = 0, transport_w = 0, tools_w = 0, plugin_w = 0;
    std::vector<std::string> tool_labels, plugins;
    tool_labels.reserve(group.size());
    plugins.reserve(group.size());
    for (const auto* s : group) {
        tool_labels.push_back(labels::tool_label(*s));
        plugins.push_back(s->plugin_name ? fmt::format("[plugin:{}]", *s->plugin_name) : std::string());
        label_w = std::max(label_w, labels::scalar_count(s->label()));
        // The 2 is for the brackets added in the second pass: "stdio" counts 5 and needs 7. Plugin
        // tags are measured with their brackets already on.
        transport_w = std::max(transport_w, labels::scalar_count(s->transport) + 2);
        tools_w = std::max(tools_w, labels::scalar_count(tool_labels.back()));
        plugin_w = std::max(plugin_w, labels::scalar_count(plugins.back()));
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        const auto& s = *group[i];
        auto status = labels::source_status(s);
        out.push_back({Source{s.name, labels::pad(s.label(), label_w),
                              labels::pad(fmt::format("[{}]", s.transport), transport_w),
                              labels::pad(plugins[i], plugin_w), labels::pad(tool_labels[i], tools_w),
                              std::move(status.text), status.icon, s.kind, status.ok, awaits_auth(s)}});
    }
}

void list_rows(const MCPApp& mcp, std::vector<Row>& out) {
    const auto servers = filtered_sources(mcp.state.sources, MCPSourceKind::server, mcp.search.text);
    const auto connectors = filtered_sources(mcp.state.sources, MCPSourceKind::connector, mcp.search.text);
    if (servers.empty() && connectors.empty()) {
        out.push_back({Note{text::trim(mcp.search.text).empty() ? "No MCP servers or connectors configured"
                                                                : "No matching MCP servers or connectors"}});
        return;
    }
    if (!servers.empty()) add_source_group(out, "Local MCP Servers", servers, false);
    if (!servers.empty() && !connectors.empty()) out.push_back({Spacer{}});
    // The manage row belongs to this group, so a query that matches no connector hides it too.
    if (!connectors.empty())
        add_source_group(out, "Available Connectors", connectors, mcp.state.manage_connectors_url.has_value());
}

void detail_rows(const MCPState& state, const MCPSourceSummary& source, std::vector<Row>& out) {
    // The order of these checks matters: an error hides everything else, and the two setup states
    // return before any tools are listed. needs_auth adds no rows at all, which leaves the page
    // empty.
    if (source.error) {
        out.push_back({Note{"Failed to bootstrap"}});
        out.push_back({Detail{*source.error}});
        return;
    }
    if (source.status == MCPSourceStatus::needs_auth) return;
    if (source.status == MCPSourceStatus::needs_setup) {
        out.push_back({Hint{"Set up credentials in the Zorvane dashboard, then press ", "r", " to refresh."}});
        return;
    }
    if (!source.tools.empty()) {
        // Indices are sorted because the source is const and its tools keep their own order. Tools
        // named "read", "list" give the order 1, 0.
        std::vector<std::size_t> order(source.tools.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return source.tools[a].name < source.tools[b].name; });
        for (std::size_t i : order) {
            const auto& t = source.tools[i];
            out.push_back({Tool{t.name, t.description, t.enabled}});
        }
        return;
    }
    // An unavailable connector does not match here and falls through to the plain note below.
    if (source.status == MCPSourceStatus::unavailable && source.kind == MCPSourceKind::server) {
        out.push_back({Note{"Tool discovery failed"}});
        if (auto it = state.discovery_errors.find(source.name); it != state.discovery_errors.end())
            out.push_back({Detail{it->second}});
        return;
    }
    out.push_back({Note{"No tools discovered"}});
}

std::vector<Row> rows(const MCPApp& mcp) {
    std::vector<Row> out;
    if (const auto* source = viewing_source(mcp)) {
        detail_rows(mcp.state, *source, out);
    } else {
        list_rows(mcp, out);
    }
    return out;
}

std::string title(const MCPApp& mcp) {
    if (const auto* source = viewing_source(mcp))
        return fmt::format("{}: {}", source->kind == MCPSourceKind::server ? "MCP Server" : "Connector",
                           source->label());
    // Looks at the unfiltered sources, so typing a query does not change the title.
    const bool connectors = std::any_of(mcp.state.sources.begin(), mcp.state.sources.end(),
                                        [](const auto& s) { return s.kind == MCPSourceKind::connector; });
    std::string t = connectors ? "MCP Servers & Connectors" : "MCP Servers";
    if (mcp.refreshing) t += "  (refreshing)";
    return t;
}

}  // namespace qarv::mcp::rows

namespace qarv::mcp {

void reconcile_selection(MCPApp& mcp) {
    const auto all = rows::rows(mcp);
    const std::size_t n = all.size();
    if (mcp.selected < n && all[mcp.selected].selectable()) return;
    // A Source is preferred so that the highlight skips the manage row: for title, manage, source
    // with a stale index of 0, the result is 2.
    auto first = std::find_if(all.begin(), all.end(), [](const rows::Row& r) { return r.get<rows::Source>(); });
    if (first == all.end())
        first = std::find_if(all.begin(), all.end(), [](const rows::Row& r) { return r.selectable(); });
    if (first != all.end()) {
        mcp.selected = static_cast<std::size_t>(first - all.begin());
    } else {
        // Reached when no row can be selected, as on an error page. With 2 rows an index of 7
        // becomes 1; the zero test keeps `n - 1` from wrapping.
        mcp.selected = n == 0 ? 0 : std::min(mcp.selected, n - 1);
    }
}

}  // namespace qarv::mcp
