// The teleport's entries in the transcript: the prompt it carries over, and the
// one status entry that shows its progress and its outcome.
//
//   teleport::add_teleport_prompt(t, id, "fix the bug");     // role "teleport_user"
//   teleport::add_teleport_status(t, "rs-1f-status");        // "Teleporting...", in progress
//   teleport::set_teleport_status(t, "rs-1f-status", "Syncing with remote...");
//   teleport::settle_teleport(t, "rs-1f-status", url);       // completed; no URL: "Teleport cancelled"
//
// The status entry is a local message of role "teleport_status" (members "id",
// "type", "role", "content", "generationStatus", "local"); a completed one has
// the role "teleport_complete" and the remote session's URL as its text. Patches
// keep the entry where it stands; an id not in the transcript changes nothing.
#pragma once

#include <optional>
#include <string_view>

#include "transcript/transcript.hpp"

namespace qarv::transcript::local::teleport {

void add_teleport_prompt(Transcript& t, std::string_view id, std::string_view prompt);
void add_teleport_status(Transcript& t, std::string_view id);
// The content becomes one text block holding `text`; role and status stay.
void set_teleport_status(Transcript& t, std::string_view id, std::string_view text);
void settle_teleport(Transcript& t, std::string_view id, std::optional<std::string_view> url);

}  // namespace qarv::transcript::local::teleport
