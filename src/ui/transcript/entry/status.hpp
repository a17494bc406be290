// Status entries: compaction and teleport progress and results (one unsplit
// line each after a blank line), and local status checkpoints.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/types.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::status {

void push_compact_status(markdown::links::LinkedLines& lines, std::string_view text, bool in_progress,
                         std::uint64_t tick);
// Completed: "Teleported to " and a link to the workspace URL in `text`; the
// link is registered only for an http or https URL.
void push_teleport_status(markdown::links::LinkedLines& lines, std::string_view text, bool complete,
                          bool in_progress, std::uint64_t tick);
// A blank line, then "✓ " and the message lines (the kind when there is no message).
void push_checkpoint(markdown::links::LinkedLines& lines, const server::types::CheckpointEntry& checkpoint);

// The text with every line break shown as one blank, for texts drawn unsplit.
std::string unsplit(std::string_view text);

}  // namespace qarv::ui::transcript::entry::status
