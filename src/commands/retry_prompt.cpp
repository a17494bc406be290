/*
 * Builds the continuation prompt from a fixed text and optional user instructions, all inside one
 * pair of tags.
 */
#include "commands/retry_prompt.hpp"

#include "common/text.hpp"

namespace qarv::commands::retry_prompt {

std::string build_retry_prompt(std::string_view instructions) {
    std::string text =
        "The previous model stream ended before reaching its end. Continue the response exactly where it stopped "
        "without repeating text already produced. If no response text was produced, answer the pending user request "
        "normally.";
    // Trimming comes before the empty test, so instructions of spaces alone add no paragraph,
    // while " be brief " adds "be brief".
    const std::string_view extra = text::trim(instructions);
    if (!extra.empty()) {
        text += "\n\nFollow these additional instructions from the user while continuing:\n";
        text += extra;
    }
    return "<qarv_warning>" + text + "</qarv_warning>";
}

}  // namespace qarv::commands::retry_prompt
