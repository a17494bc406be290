#include "commands/retry_continuation.hpp"

#include "event_loop/app.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::retry_continuation {

void merge_continuation(app::App& app) {
    if (const auto& c = app.retry_continuation)
        app.view->transcript.merge_continuation(c->target_id, c->continuation_id, c->earlier_content);
}

void reconcile_snapshot(app::App& app, bool live) {
    if (!live) {
        app.retry.presentation.reset();
        app.retry_continuation.reset();
        return;
    }
    const auto& c = app.retry_continuation;
    if (!c) return;
    auto& t = app.view->transcript;
    if (t.contains(c->target_id) && t.contains(c->continuation_id)) {
        t.hide(c->continuation_id);
        t.merge_continuation(c->target_id, c->continuation_id, c->earlier_content);
    } else {
        app.retry_continuation.reset();
    }
}

}  // namespace qarv::commands::retry_continuation
