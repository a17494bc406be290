/*
 * Reads the catalogue of MCP sources from JSON and answers lookups on the result. MCPState reads
 * its "sources" member through SourceList and deserialize_sources, which decodes the elements one
 * at a time so that a bad one costs only itself. Kinds and statuses go through decode_unit and two
 * name tables, which wire_name uses in the other direction. The lookups on MCPState only read the
 * decoded list.
 */
#include "server/proto_mcp.hpp"

#include <array>

#include "common/casefold.hpp"

namespace qarv::server::proto_mcp {

namespace {

// The index in each table is the enumerator's number: wire_name indexes by it and decode_unit
// casts it back, so a table and its enumeration must change together. "needs_auth" sits at 3 in
// kStatuses, as needs_auth does in MCPSourceStatus.
constexpr std::array<std::string_view, 2> kKinds = {"server", "connector"};
constexpr std::array<std::string_view, 6> kStatuses = {"disabled",   "connected",   "enabled",
                                                       "needs_auth", "needs_setup", "unavailable"};

// A unit variant: its wire string, or an object whose only member is named by
// the wire string and holds null.
template <typename E, std::size_t N>
record::Result<E> decode_unit(const Json& value, const std::array<std::string_view, N>& names,
                              std::string_view enum_name) {
    // Points into `value`, at the string itself or at the member's key, so nothing is copied.
    // {"connector":null} gives "connector", which matches at i = 1.
    const std::string* tag = nullptr;
    if (value.is_string()) {
        tag = &value.get_ref<const std::string&>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        tag = &value.begin().key();
    } else {
        return tl::unexpected(record::invalid_type(value, "enum " + std::string(enum_name)));
    }
    for (std::size_t i = 0; i < N; ++i)
        if (*tag == names[i]) return static_cast<E>(i);
    // The error lists the accepted names one by one, so each table size needs its own branch. The
    // else branch is written for exactly six names; a seventh status must be added there too.
    if constexpr (N == 2) {
        return tl::unexpected(record::unknown_variant(*tag, {names[0], names[1]}));
    } else {
        return tl::unexpected(record::unknown_variant(*tag, {names[0], names[1], names[2], names[3], names[4], names[5]}));
    }
}

// The member "sources", read in place through deserialize_sources.
struct SourceList {
    // A type of its own gives this list its own Tag, which leads RecordReader to the lenient
    // reader below.
    std::vector<MCPSourceSummary> items;
};

// The only error that arrives here is a value that is not an array; it is passed on and fails the
// whole state.
record::Result<SourceList> decode_record(record::Tag<SourceList>, const Json& value) {
    auto list = deserialize_sources(value);
    if (!list) return tl::unexpected(std::move(list.error()));
    return SourceList{std::move(*list)};
}

}  // namespace

// The number is used as an index unchecked, so the argument must be a named enumerator.
std::string_view wire_name(MCPSourceKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view wire_name(MCPSourceStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

record::Result<MCPSourceKind> decode_record(record::Tag<MCPSourceKind>, const Json& value) {
    return decode_unit<MCPSourceKind>(value, kKinds, "MCPSourceKind");
}

record::Result<MCPSourceStatus> decode_record(record::Tag<MCPSourceStatus>, const Json& value) {
    return decode_unit<MCPSourceStatus>(value, kStatuses, "MCPSourceStatus");
}

record::Result<MCPToolSummary> decode_record(record::Tag<MCPToolSummary>, const Json& value) {
    record::RecordReader r(value, "MCPToolSummary");
    MCPToolSummary out;
    out.name = r.required<std::string>("name");
    out.description = r.defaulted<std::string>("description");
    out.enabled = r.defaulted<bool>("enabled", true);
    return r.finish(std::move(out));
}

record::Result<MCPSourceSummary> decode_record(record::Tag<MCPSourceSummary>, const Json& value) {
    record::RecordReader r(value, "MCPSourceSummary");
    MCPSourceSummary out;
    out.name = r.required<std::string>("name");
    out.display_name = r.defaulted<std::string>("displayName");
    out.kind = r.required<MCPSourceKind>("kind");
    out.transport = r.required<std::string>("transport");
    out.status = r.required<MCPSourceStatus>("status");
    out.tools = r.defaulted<std::vector<MCPToolSummary>>("tools");
    out.error = r.optional<std::string>("error");
    out.plugin_name = r.optional<std::string>("pluginName");
    return r.finish(std::move(out));
}

// With three elements of which the second lacks "transport", the result holds the first and third,
// and the caller is not told of the loss.
record::Result<std::vector<MCPSourceSummary>> deserialize_sources(const Json& value) {
    if (!value.is_array()) return tl::unexpected(record::invalid_type(value, "a sequence"));
    std::vector<MCPSourceSummary> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        auto one = record::decode<MCPSourceSummary>(item);
        if (one) out.push_back(std::move(*one));
    }
    return out;
}

record::Result<MCPState> decode_record(record::Tag<MCPState>, const Json& value) {
    record::RecordReader r(value, "MCPState");
    MCPState out;
    // Missing gives the empty list; a present value, null included, must be an array.
    out.sources = r.defaulted<SourceList>("sources").items;
    out.discovery_errors = r.defaulted<std::map<std::string, std::string>>("discoveryErrors");
    out.connector_error = r.optional<std::string>("connectorError");
    out.manage_connectors_url = r.optional<std::string>("manageConnectorsUrl");
    return r.finish(std::move(out));
}

// The exact pass covers the whole list before labels are tried. With a source displayed as
// "GitHub" ahead of one named "github", the query "github" finds the second and "GITHUB" the
// first. The pointer refers into `sources`, so it is valid only while that list is unchanged.
const MCPSourceSummary* MCPState::resolve_source(std::string_view query) const {
    for (const auto& source : sources)
        if (source.name == query) return &source;
    const std::string folded = casefold::fold(query);
    for (const auto& source : sources)
        if (casefold::fold(source.label()) == folded) return &source;
    return nullptr;
}

// Returns copies, which may outlive the state; connectors are left out whatever their status.
std::vector<std::pair<std::string, std::string>> MCPState::statuses() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& source : sources)
        if (source.kind == MCPSourceKind::server) out.emplace_back(source.name, std::string(wire_name(source.status)));
    return out;
}

std::vector<std::string> MCPState::needs_auth() const {
    std::vector<std::string> out;
    for (const auto& source : sources)
        if (source.kind == MCPSourceKind::server && source.status == MCPSourceStatus::needs_auth)
            out.push_back(source.name);
    return out;
}

}  // namespace qarv::server::proto_mcp
