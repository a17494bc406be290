// Questions the agent asks the user ("callback/call" of a question kind). A
// question waits until the user pauses typing. The dialog is not built yet:
// waiting questions are dropped when they would be shown.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::question_app {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kTypingGrace{500};

struct QuestionApp {
    std::deque<server::json::Json> pending;  // the "callback/call" params, oldest first
    std::optional<Instant> last_keystroke;
};

bool has_pending(const app::App& app);
// Queues a question callback (the "callback/call" params) until it can be shown.
void on_callback_call(app::App& app, const server::json::Json& params);
// The last keystroke plus the typing grace; none without a keystroke.
std::optional<Instant> typing_pause_deadline(const app::App& app);
void show_pending(app::App& app);

}  // namespace qarv::question_app
