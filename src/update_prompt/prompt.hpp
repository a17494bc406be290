// The update dialog: shown before the main screen when a newer release is
// cached, and by the console check. After it the result is printed and the
// update cache adjusted.
//
//   auto status = co_await show_update_prompt(state, /*record_dismissal=*/true);
//   if (status) exit(*status);     // else start-up goes on
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "update_notifier/cache.hpp"
#include "update_prompt/state.hpp"

namespace qarv::update_prompt {

// What a result comes to: the cache record (through `repo`), the text for
// standard output and the exit status, if the process is to end.
struct Finish {
    std::string printed;
    std::optional<int> status;
};
Finish finish(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
              update_notifier::cache::UpdateCacheRepository& repo, bool colour);

// Opens the full screen, runs the dialog on a copy of `state` and restores the
// terminal. The full-screen dialog is not built yet: the result is always
// Unavailable, so nothing is recorded and nothing printed.
asio::awaitable<UpdatePromptResult> ask_update_prompt(UpdatePromptState state);

// ask_update_prompt, then finish with the real cache and standard output.
asio::awaitable<std::optional<int>> show_update_prompt(UpdatePromptState state, bool record_dismissal);

}  // namespace qarv::update_prompt
