// Disabling and enabling a whole source or one of its tools from the MCP
// screen ("d" and "e").
//
//   toggle::set_disabled(app, client, true);   // the highlighted Source or Tool row
//   toggle::revert(app, failed.toggle);        // a failed request: back to `baseline`
//
// The shown state changes at once (a disabled source shows "disabled", a tool
// its new flag; enabling a source waits for the app-server's answer), then the
// request runs as a task: "mcp_catalog/toggle" for servers,
// "connector_catalog/toggle" for connectors. Plugin-managed sources are refused
// with a toast and nothing is sent.
#pragma once

#include "mcp/mcp.hpp"

namespace qarv::mcp::toggle {

void set_disabled(app::App& app, server::process::Client& client, bool disabled);
// The shown source's status, or its tool's flag, as `baseline` has it.
void revert(app::App& app, const Toggle& toggle);
// The request's params, keys in their wire order.
Json params(const Toggle& toggle, bool disabled, const std::string& session_id);
std::string_view method(MCPSourceKind kind);

}  // namespace qarv::mcp::toggle
