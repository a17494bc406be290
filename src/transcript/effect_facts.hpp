// What the transcript model needs to know about a tool call, read from the
// entry object as stored ("detail" is the request side, "state" the progress and
// result). Members of the wrong type count as absent.
//
//   tool_name, sent_kind     "/detail/toolName", "/detail/kind"
//   kind                     the tool category: the two connector web tools map to
//                            "web_search" and "web_fetch", otherwise the sent kind
//   status, is_terminal      "/state/status"; final: failed, skipped, completed, cancelled
//   succeeded                false only when the display that speaks for the call (the
//                            state display, else the detail display) has "success": false
//   is_subagent, is_collapsible, has_body, status_text
#pragma once

#include <optional>
#include <string_view>

#include "server/json.hpp"

namespace qarv::transcript::effect_facts {

using Json = server::json::Json;

std::optional<std::string_view> tool_name(const Json& raw);
std::optional<std::string_view> sent_kind(const Json& raw);
std::optional<std::string_view> kind(const Json& raw);
std::optional<std::string_view> status(const Json& raw);
bool is_terminal(std::string_view status);
bool succeeded(const Json& raw);
// The kind is "subagent" or the tool name starts with "subagent.".
bool is_subagent(const Json& raw);
// Every call except a "user_question".
bool is_collapsible(const Json& raw);
// Failed, skipped or cancelled; or completed with an output, a non-blank output
// text or warnings in the state display.
bool has_body(const Json& raw);
// The running label: "Searching the web", "Fetching URL" for the connector web
// tools, else "/detail/display/statusText" when present.
std::optional<std::string_view> status_text(const Json& raw);

}  // namespace qarv::transcript::effect_facts
