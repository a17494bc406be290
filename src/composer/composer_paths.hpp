// Bare image paths in the composer text become "@" mentions, each an atomic
// span, around the spans already there.
//
//   composer_paths::rewrite_image_paths(input);   // after typing, plain pastes, recalls
//
// Shell mode is left alone. Text glued to a collapsed paste whose text runs on
// without whitespace is not rewritten up to the whitespace. When nothing is
// rewritten, nothing changes (text, cursor, selection and spans stay).
#pragma once

namespace qarv::chat_input {
struct ChatInput;
}

namespace qarv::composer_paths {

void rewrite_image_paths(chat_input::ChatInput& input);

}  // namespace qarv::composer_paths
