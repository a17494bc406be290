#include "composer/completion_manager.hpp"

#include "event_loop/app.hpp"

namespace qarv::completion_manager {

void refresh(app::App&) {}

void reset_for_recall(app::App& app) {
    app.completion = Completion{};
    app.completion.suppressed = true;
}

}  // namespace qarv::completion_manager
