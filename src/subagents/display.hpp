// How child sessions read on screen: agent names and statuses as text.
//
//   display_name("code_reviewer") == "Code Reviewer"   // "myAgent" -> "My Agent",
//                                                      // "XMLReader" -> "XML Reader"
//   status_label(SessionStatus::idle) == "ready"
//   status_tone(status)              the status word's colour
//   is_active(status)                running or blocked
//   subagent_loading_status(status)  "Running", "Waiting for input" or none
//   capitalize("ßeta") == "SSeta";   is_lower("2fast") == true
//
// A name with a space is shown as written. Any other name is split at
// hyphens, underscores and case changes, and each all-lower-case word is
// capitalized (full Unicode upper case for its first character, lower case
// for the rest).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/proto_children.hpp"
#include "tui/style.hpp"

namespace qarv::subagents::display {

using server::proto_children::SessionStatus;

std::string display_name(std::string_view raw);
// "running", "blocked", "failed", "stopped", "ready" or "unknown".
std::string status_label(SessionStatus status);
// The theme's success, warning or error colour, else the muted colour.
tui::Color status_tone(SessionStatus status);
bool is_active(SessionStatus status);
// The loading row's text while the child is viewed.
std::optional<std::string> subagent_loading_status(SessionStatus status);

std::string capitalize(std::string_view word);
// At least one cased character, and every cased character lower case.
bool is_lower(std::string_view word);

}  // namespace qarv::subagents::display
