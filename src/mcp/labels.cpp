/*
 * Builds the short texts shown for an MCP source: its tool count, its status with a mark and a
 * flag, and padding for columns. The results depend on the arguments alone, and pad relies on
 * scalar_count for its lengths.
 */
#include "mcp/labels.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace qarv::mcp::labels {

using server::proto_mcp::MCPSourceKind;
using server::proto_mcp::MCPSourceStatus;

// Skips continuation bytes, so `é`, two bytes in UTF-8, counts as one. This is not the width on a
// terminal: a double-width character counts as one too.
std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !utf8::is_continuation(static_cast<unsigned char>(c));
    }));
}

std::string tool_label(const MCPSourceSummary& source) {
    const std::size_t total = source.tools.size();
    if (total == 0) {
        if (source.kind == MCPSourceKind::server && source.status == MCPSourceStatus::unavailable)
            return "tool discovery failed";
        return "no tools";
    }
    const auto enabled =
        static_cast<std::size_t>(std::count_if(source.tools.begin(), source.tools.end(), [](const auto& t) {
            return t.enabled;
        }));
    // Chosen by the total, so a single switched-off tool reads `0/1 tool`, while two enabled out
    // of three read `2/3 tools`.
    const char* noun = total == 1 ? "tool" : "tools";
    if (enabled < total) return fmt::format("{}/{} {}", enabled, total, noun);
    return fmt::format("{} {}", total, noun);
}

Status source_status(const MCPSourceSummary& source) {
    switch (source.status) {
        case MCPSourceStatus::disabled:
            return {kMarkOff, false, "disabled"};
        case MCPSourceStatus::connected:
            return {kMarkOk, true, "connected"};
        case MCPSourceStatus::enabled:
            return {kMarkOk, true, "enabled"};
        case MCPSourceStatus::needs_auth:
            return {kMarkOff, false, "needs auth"};
        case MCPSourceStatus::needs_setup:
            return {kMarkOff, false, "needs setup"};
        case MCPSourceStatus::unavailable:
            break;
    }
    // Reached by the unavailable case, which breaks out of the switch; the advice depends on the
    // kind of source.
    return {kMarkOff, false,
            fmt::format("error - {}", source.kind == MCPSourceKind::server ? "check your config" : "try refreshing")};
}

// Text already at or over the width comes back uncut.
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t n = scalar_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

}  // namespace qarv::mcp::labels
