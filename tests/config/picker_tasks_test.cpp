/*
 * Puts the model, theme, thinking and log level pickers through one check of the in-flight count,
 * with each picker reduced to functions that start its write, drop its receiver and apply its
 * events. Each runs twice, with the receiver kept and with it dropped. The connection ends while
 * config/write is pending, and the count must go from one to zero both times.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/picker_fakes.hpp"
#include "event_loop/app.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/thinking_picker.hpp"

namespace qarv::config::testing {
namespace {

// One picker's task: how to start it, and what closes its channel.
struct PickerTaskCase {
    const char* name;
    std::function<void(PickerFakes&)> start;
    std::function<void(PickerFakes&)> close_channel;
    std::function<std::size_t(PickerFakes&)> apply_all;  // applies what arrived; how many
};

// Hands each waiting event to `apply` and returns how many there were. The loop ends at the first
// take that yields nothing, so a receiver replaced by an empty one gives 0.
template <typename E, typename Apply>
std::size_t apply_picker_events(PickerFakes& f, rt::Receiver<E>& rx, Apply apply) {
    std::size_t n = 0;
    while (auto ev = f.take(rx)) {
        apply(f.app, std::move(*ev));
        ++n;
    }
    return n;
}

std::vector<PickerTaskCase> picker_task_cases() {
    return {
        {"model",
         [](PickerFakes& f) { input::select_model(f.app, *f.client); },
         [](PickerFakes& f) { f.model_events = {}; },
         [](PickerFakes& f) { return apply_picker_events(f, f.model_events, model_picker::apply_event); }},
        {"theme",
         [](PickerFakes& f) {
             theme_picker::open(f.app, *f.client);
             input::select_theme(f.app, *f.client);
         },
         [](PickerFakes& f) { f.theme_events = {}; },
         [](PickerFakes& f) { return apply_picker_events(f, f.theme_events, theme_picker::apply_event); }},
        {"thinking",
         [](PickerFakes& f) {
             f.app.model_picker->active_alias = "m1";
             // The thinking picker sends nothing without levels, and its write path is built from
             // the active alias, so both are filled in before selecting.
             f.app.thinking_picker->levels = {"low"};
             input::select_thinking(f.app, *f.client);
         },
         [](PickerFakes& f) { f.thinking_events = {}; },
         [](PickerFakes& f) { return apply_picker_events(f, f.thinking_events, thinking_picker::apply_event); }},
        {"log level",
         [](PickerFakes& f) {
             log_level_picker::open(f.app, *f.client);
             f.app.log_level_picker->config_draft = "INFO";
             log_level_picker::apply(f.app, *f.client);
         },
         [](PickerFakes& f) { f.log_events = {}; },
         [](PickerFakes& f) { return apply_picker_events(f, f.log_events, log_level_picker::apply_event); }},
    };
}

// Every task is counted once while it runs and settled once, whether its
// outcome is applied, its channel is gone, or its connection ended.
TEST(PickerTasks, TheInFlightCountReturnsToZero) {
    for (const auto& c : picker_task_cases()) {
        for (const bool closed : {false, true}) {
            // Declared before the fakes and so destroyed after them, which clears the level chain
            // last.
            LevelChainReset reset;
            PickerFakes f;
            c.start(f);
            EXPECT_EQ(f.app.in_flight.count(), 1u) << c.name;
            // The receiver goes before the connection ends, so the task finishes with nowhere to
            // deliver its outcome.
            if (closed) c.close_channel(f);
            f.close_connection("config/write");
            EXPECT_EQ(c.apply_all(f), closed ? 0u : 1u) << c.name;
            // Read after apply_all, because a delivered event has to be applied before its task
            // counts as settled.
            EXPECT_EQ(f.app.in_flight.count(), 0u) << c.name << (closed ? " (closed channel)" : "");
        }
    }
}

}  // namespace
}  // namespace qarv::config::testing
