// The app-server's catalogue of MCP servers and connectors, as read from
// "mcp_catalog/read" (member "mcp") and from runtime values ("/runtime/mcp").
//
//   record::Result<MCPState> s = record::decode<MCPState>(json);
//   const MCPSourceSummary* src = s->resolve_source("github");  // exact name, then folded label
//   for (auto& [name, status] : s->statuses()) ...              // servers only, wire strings
//   std::vector<std::string> names = s->needs_auth();            // servers awaiting sign-in
//
// Decoding is strict per source but lenient per list: a source that fails to
// decode is dropped and the others keep their order. Anything wrong outside the
// list (a null "sources", a non-string discovery error, ...) fails the whole
// state. Nothing here logs: callers decide what an absent state means. Each
// record also reads from its positional (array) form; the enumerations also
// read from the one-member object form {"server": null}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/record.hpp"

namespace qarv::server::proto_mcp {

using json::Json;

enum class MCPSourceKind { server, connector };

enum class MCPSourceStatus { disabled, connected, enabled, needs_auth, needs_setup, unavailable };

// The wire strings: "server", "connector"; "disabled", ..., "unavailable".
std::string_view wire_name(MCPSourceKind kind);
std::string_view wire_name(MCPSourceStatus status);

struct MCPToolSummary {
    std::string name;
    std::string description;
    bool enabled = true;
    bool operator==(const MCPToolSummary&) const = default;
};

struct MCPSourceSummary {
    std::string name;          // identity: every request names the source by it
    std::string display_name;  // empty: the name is shown
    MCPSourceKind kind = MCPSourceKind::server;
    std::string transport;  // free text, shown as it comes
    MCPSourceStatus status = MCPSourceStatus::disabled;
    std::vector<MCPToolSummary> tools;
    std::optional<std::string> error;
    std::optional<std::string> plugin_name;

    // What shows, sorts, filters and resolves the source: the display name
    // when not empty, else the name.
    const std::string& label() const { return display_name.empty() ? name : display_name; }
    bool operator==(const MCPSourceSummary&) const = default;
};

struct MCPState {
    std::vector<MCPSourceSummary> sources;
    std::map<std::string, std::string> discovery_errors;  // by source name, byte order
    std::optional<std::string> connector_error;
    std::optional<std::string> manage_connectors_url;

    // The first source whose name equals `query` byte for byte; else the first
    // whose label equals it under full case folding; else none. The query is
    // used as given (not trimmed).
    const MCPSourceSummary* resolve_source(std::string_view query) const;
    // (name, status wire string) of every server, in list order.
    std::vector<std::pair<std::string, std::string>> statuses() const;
    // The names of the servers whose status is needs_auth, in list order.
    std::vector<std::string> needs_auth() const;
    bool operator==(const MCPState&) const = default;
};

// The member "sources": an array (anything else, null included, fails with an
// invalid type), each element decoded on its own, failures dropped.
record::Result<std::vector<MCPSourceSummary>> deserialize_sources(const Json& value);

record::Result<MCPSourceKind> decode_record(record::Tag<MCPSourceKind>, const Json& value);
record::Result<MCPSourceStatus> decode_record(record::Tag<MCPSourceStatus>, const Json& value);
record::Result<MCPToolSummary> decode_record(record::Tag<MCPToolSummary>, const Json& value);
record::Result<MCPSourceSummary> decode_record(record::Tag<MCPSourceSummary>, const Json& value);
record::Result<MCPState> decode_record(record::Tag<MCPState>, const Json& value);

}  // namespace qarv::server::proto_mcp
