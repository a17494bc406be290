// The developer's own prompts: the text behind a coloured glyph, long pastes
// collapsed, attached images as links, the mark of a prompt fired by a
// scheduled loop, and the blank lines and rule between exchanges. Also the
// header above queued prompts and the separator rule.
//
//   push_user(lines, message, width, UserView::of(entry, highlighted))
//   push_queue_header(lines, paused, width)      three lines
//   push_separator(lines, width)                 one "─" rule
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/types.hpp"
#include "transcript/transcript.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::user {

using markdown::links::LinkedLines;

struct UserView {
    std::string id;  // empty for "teleport_user"
    std::optional<::qarv::transcript::FiredLoop> fired_loop;
    bool pending = false;
    bool highlighted = false;  // selected in the message queue or the rewind list
    bool follows_user = false;
    bool followed_by_user = false;

    static UserView of(const ::qarv::transcript::TranscriptEntry& entry, bool highlighted);
};

void push_user(LinkedLines& lines, const server::types::MessageEntry& message, std::uint16_t width,
               const UserView& view);
void push_separator(LinkedLines& lines, std::uint16_t width);
void push_queue_header(LinkedLines& lines, bool paused, std::uint16_t width);

// The shown name of an image: an absolute path under HOME with "~" for it.
std::string alias_label(const std::string& name);

}  // namespace qarv::ui::transcript::entry::user
