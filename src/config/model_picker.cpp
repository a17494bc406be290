#include "config/model_picker.hpp"

#include "commands/dispatch.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"

namespace qarv::model_picker {

namespace {

// How long a failed configuration write's toast stays.
constexpr std::uint64_t kFailedToastSeconds = 5;

}  // namespace

void apply_event(app::App& app, Event event) {
    std::visit(
        [&app](auto& outcome) {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, Failed>) {
                app.show_toast(std::move(outcome.toast), app::ToastLevel::Error, kFailedToastSeconds);
            } else {
                event_handler::apply_runtime_value(app, outcome.value);
            }
        },
        event.outcome);
    app.commit_finished(event.guard);
}

void apply_runtime(app::App&, const server::json::Json&) {}

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/model"); }

}  // namespace qarv::model_picker
