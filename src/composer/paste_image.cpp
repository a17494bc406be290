/*
 * Hands a finished probe's answer on to paste_files, and splices a label into plain text.
 * insert_image_token sees just text, cursor and anchor, so its caller must use the returned range
 * to keep mention spans in step.
 */
#include "composer/paste_image.hpp"

#include <algorithm>

#include "composer/chat_input.hpp"
#include "composer/paste_files.hpp"
#include "event_loop/app.hpp"

namespace qarv::paste_image {

void apply_event(app::App& app, Event event) {
    auto& s = *app.pasted_images;
    // The test keeps the unsigned count from wrapping below zero.
    if (s.jobs > 0) --s.jobs;
    paste_files::apply_probed(app, event.start, event.segment, std::move(event.resolved));
}

std::pair<std::size_t, std::size_t> insert_image_token(std::string& text, std::size_t& cursor,
                                                       std::optional<std::size_t>& anchor, std::string_view token) {
    cursor = utils::text_edit::clamp_offset(text, cursor);
    if (anchor) {
        const std::size_t a = utils::text_edit::clamp_offset(text, *anchor);
        if (a != cursor) {
            const std::size_t from = std::min(a, cursor);
            text.erase(from, std::max(a, cursor) - from);
            cursor = from;
        }
    }
    anchor.reset();
    const std::string inserted = paste_path::with_image_mention_boundaries(text, cursor, token);
    // With "ab", cursor 2 and "[Image #1]", the inserted text is " [Image #1] ": lead is 1, the
    // range 3 to 13, the cursor 14.
    const std::size_t lead = inserted.compare(0, token.size(), token) == 0 ? 0 : 1;
    text.insert(cursor, inserted);
    const std::size_t start = cursor + lead;
    cursor += inserted.size();
    return {start, start + token.size()};
}

}  // namespace qarv::paste_image
