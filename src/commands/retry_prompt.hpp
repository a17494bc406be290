// The prompt of a continuation turn.
#pragma once

#include <string>
#include <string_view>

namespace qarv::commands::retry_prompt {

// The fixed continuation text, with the trimmed instructions as a paragraph of
// their own when there are any, wrapped in "qarv_warning" tags.
std::string build_retry_prompt(std::string_view instructions);

}  // namespace qarv::commands::retry_prompt
