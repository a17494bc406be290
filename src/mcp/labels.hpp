// The column texts of a source row on the MCP screen.
//
//   labels::tool_label(source);          // "2/3 tools", "1 tool", "no tools", ...
//   labels::source_status(source);       // {"●", ok, "connected"}
//   labels::pad("ab", 4);                // "ab  "
//
// Lengths are counted in Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/proto_mcp.hpp"

namespace qarv::mcp::labels {

using server::proto_mcp::MCPSourceSummary;

inline constexpr std::string_view kMarkOk = "\u25CF";    // ●
inline constexpr std::string_view kMarkOff = "\u25CB";   // ○

struct Status {
    std::string_view icon;
    bool ok = false;
    std::string text;
};

std::string tool_label(const MCPSourceSummary& source);
Status source_status(const MCPSourceSummary& source);
// `text` followed by spaces up to `width` scalar values; never cut.
std::string pad(std::string_view text, std::size_t width);
// The number of Unicode scalar values of UTF-8 text.
std::size_t scalar_count(std::string_view text);

}  // namespace qarv::mcp::labels
