// Notice entries: the completion line of a hook, and the notices the front end
// adds itself (drawn as one unsplit line). Other notices from the app-server
// draw nothing.
#pragma once

#include <cstdint>

#include "server/types.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::notice {

void push_notice(markdown::links::LinkedLines& lines, const server::types::NoticeEntry& notice,
                 std::uint16_t width, bool local, bool grouped);

// "[hook] content" behind the status glyph, at most 3 rows.
void push_hook_message(markdown::links::LinkedLines& lines, const server::types::NoticeDetail& detail,
                       std::uint16_t width, bool grouped);

}  // namespace qarv::ui::transcript::entry::notice
