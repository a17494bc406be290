#include "composer/completion_manager.hpp"

#include "event_loop/app.hpp"

namespace qarv::completion_manager {

void refresh(app::App&) {}

void reset_for_recall(app::App& app) {
    app.completion = Completion{};
    app.completion.suppressed = true;
}

void input_changed(app::App& app) {
    auto& cm = app.completion;
    cm.selected = 0;
    cm.scroll = 0;
    cm.navigated = false;
    cm.suppressed = false;
    refresh(app);
}

bool accept(app::App&) { return false; }

bool tab(app::App& app) { return accept(app); }

bool dismiss(app::App& app) {
    if (app.completion.entries.empty()) return false;
    app.completion.entries.clear();
    app.completion.suppressed = true;
    return true;
}

bool active_is_mention(const app::App&) { return false; }

}  // namespace qarv::completion_manager
