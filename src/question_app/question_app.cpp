#include "question_app/question_app.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::question_app {

bool has_pending(const app::App& app) { return !app.question.pending.empty(); }

void on_callback_call(app::App& app, const server::json::Json& params) { app.question.pending.push_back(params); }

std::optional<Instant> typing_pause_deadline(const app::App& app) {
    if (!app.question.last_keystroke) return std::nullopt;
    return *app.question.last_keystroke + kTypingGrace;
}

void show_pending(app::App& app) {
    auto& pending = app.question.pending;
    if (pending.empty()) return;
    observability::log(observability::Level::Debug, "qarv_rs::question_app", "questions dropped",
                       {{"count", pending.size()}});
    pending.clear();
}

}  // namespace qarv::question_app
