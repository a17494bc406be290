// Entries the front end makes itself. Each is written in the app-server's entry
// format with "local": true and added through Transcript::add, so it is placed,
// grouped and drawn like any other entry. Callers choose the ids; an id already
// stored is replaced in place.
//
//   add_notice, add_status, add_interrupt, add_message(id, role, text),
//   add_command_result, add_command_error, add_warning, add_prompt, add_pending_prompt,
//   add_whats_new, add_rewind_fork, add_compact_status, settle_compact_status,
//   add_custom_tools_deprecation, set_prompt, set_text, promote_prompts, prompt_content
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/images.hpp"
#include "transcript/transcript.hpp"

namespace qarv::transcript::local {

using server::images::ImageAttachment;

// [text item, then one image item per attachment]; the text item also when empty.
Json prompt_content(std::string_view text, std::span<const ImageAttachment> images);

void add_notice(Transcript& t, std::string_view id, std::string_view message);
void add_status(Transcript& t, std::string_view id, std::string_view message);
void add_interrupt(Transcript& t, std::string_view id);
void add_message(Transcript& t, std::string_view id, std::string_view role, std::string_view text);
void add_command_result(Transcript& t, std::string_view id, std::string_view text);
void add_command_error(Transcript& t, std::string_view id, std::string_view text);
void add_warning(Transcript& t, std::string_view id, std::string_view text);
void add_prompt(Transcript& t, std::string_view id, std::string_view text, std::span<const ImageAttachment> images,
                bool pending);
void add_pending_prompt(Transcript& t, std::string_view id, std::string_view text);
void add_whats_new(Transcript& t, std::string_view id, std::string_view text, bool after_history);
// The first 8 bytes of a session id when byte 8 starts a character, else the
// whole id: how entries and notices show a session.
std::string short_id(std::string_view id);

void add_rewind_fork(Transcript& t, std::string_view id, std::string_view before, std::string_view after);
void add_compact_status(Transcript& t, std::string_view id);
// "Compaction completed." or "Error: {error}", now completed.
void settle_compact_status(Transcript& t, std::string_view id, std::optional<std::string_view> error);
void add_custom_tools_deprecation(Transcript& t, std::string_view id, std::span<const std::string> tool_names);

// Rewrites a prompt's text and images: a local entry's JSON content, or a server
// message's parse only (its JSON stays as the app-server sent it).
void set_prompt(Transcript& t, std::string_view id, std::string_view text, std::span<const ImageAttachment> images);
void set_text(Transcript& t, std::string_view id, std::string_view text);
// Marks a sent batch of prompts: not pending, and whether another prompt of the
// batch precedes ("followsUser") or follows ("followedByUser") each.
void promote_prompts(Transcript& t, std::span<const std::string> ids);

}  // namespace qarv::transcript::local
