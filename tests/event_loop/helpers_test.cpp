#include "event_loop/helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "event_loop/app.hpp"

namespace qarv::event_loop::helpers {
namespace {

using app::App;
using app::Status;

// One frame's replay check over `app`; true when the marker was written.
struct MarkerProbe {
    tui::TestBackend out{10, 2};
    keys::LoopState state;

    bool frame(const App& app, bool settle_busy, FrameFlags flags = {}) {
        const std::size_t before = out.bytes().size();
        replay_marker(app, state, true, settle_busy, flags.scrolling, flags.paging, flags.completion_waiting, out);
        after_frame(state, flags);
        const bool written = out.bytes().size() > before;
        if (written) {
            EXPECT_EQ(out.bytes().substr(before), kIdleMarker);
        }
        return written;
    }
};

struct ReadyCase {
    const char* name;
    bool settle_busy;
    std::function<void(App&, std::vector<rt::InFlight::Guard>&)> setup;
    bool marker;
};

class ReplayReadyTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReplayReadyTest, MarkerOnlyWhenIdleOrSettled) {
    const ReadyCase& c = GetParam();
    App app;
    app.set_status(Status::idle());
    std::vector<rt::InFlight::Guard> tasks;
    c.setup(app, tasks);
    MarkerProbe probe;
    probe.state.settle_pending = true;
    EXPECT_EQ(probe.frame(app, c.settle_busy), c.marker);
}

const auto kNothing = [](App&, std::vector<rt::InFlight::Guard>&) {};
const auto kBusy = [](App& a, std::vector<rt::InFlight::Guard>&) { a.set_status(Status::busy(app::Clock::now())); };
const auto kStartingTrust = [](App& a, std::vector<rt::InFlight::Guard>&) {
    a.set_status(Status::starting());
    a.trust_folders.is_open = true;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayReadyTest,
    ::testing::Values(
        ReadyCase{"idle", false, kNothing, true},
        ReadyCase{"busy_is_not_idle", false, kBusy, false},
        ReadyCase{"busy_is_settled", true, kBusy, true},
        ReadyCase{"starting_is_not_settled", true,
                  [](App& a, std::vector<rt::InFlight::Guard>&) { a.set_status(Status::starting()); }, false},
        ReadyCase{"trust_dialog_is_idle_while_starting", false, kStartingTrust, true},
        ReadyCase{"trust_dialog_waives_starting_when_settling", true, kStartingTrust, true},
        ReadyCase{"settle_busy_trust_dialog_and_a_task_in_flight", true,
                  [](App& a, std::vector<rt::InFlight::Guard>& tasks) {
                      a.trust_folders.is_open = true;
                      tasks.push_back(a.in_flight.enter());
                  },
                  false},
        ReadyCase{"settle_busy_trust_dialog_and_settings_loading", true,
                  [](App& a, std::vector<rt::InFlight::Guard>&) {
                      a.trust_folders.is_open = true;
                      a.config_screen.open = a.config_screen.waiting_for_fields = true;
                  },
                  false},
        ReadyCase{"theme_preview_pending", false,
                  [](App& a, std::vector<rt::InFlight::Guard>&) {
                      a.theme_picker.preview_deadline = app::Clock::now();
                  },
                  false},
        ReadyCase{"input_deferred_during_start_up", false,
                  [](App& a, std::vector<rt::InFlight::Guard>&) { a.commands.deferred_inputs.push_back("/clear"); },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A scroll after the marker is a new unsettled period: once it ends, the next idle
// frame writes the marker again.
TEST(ReplayMarker, ScrollAfterTheMarkerLeadsToASecondOne) {
    App app;
    app.set_status(Status::idle());
    MarkerProbe probe;
    probe.state.settle_pending = true;
    ASSERT_TRUE(probe.frame(app, false));

    probe.state.settle_pending = true;  // the scroll starts with a change
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.scrolling = true}));
    EXPECT_FALSE(probe.state.idle_marker_sent);
    EXPECT_TRUE(probe.state.settle_pending) << "a change stays pending while the scroll eases";
    EXPECT_TRUE(probe.frame(app, false));
    EXPECT_FALSE(probe.state.settle_pending);
}

// A scroll or page batch that starts with nothing pending does not make the marker due.
TEST(ReplayMarker, ScrollWithNothingPendingWritesNothing) {
    App app;
    app.set_status(Status::idle());
    MarkerProbe probe;
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.scrolling = true}));
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.paging = true}));
    EXPECT_FALSE(probe.frame(app, false));
}

// Nothing pending, completion waiting or the hold: the check returns before it
// looks at the application, and "marker sent" stays as it was.
TEST(ReplayMarker, EarlyReturnsLeaveMarkerSentAlone) {
    App app;
    app.set_status(Status::busy(app::Clock::now()));
    struct Case {
        const char* name;
        bool pending, hold, completion_waiting;
    };
    for (const Case& c : {Case{"nothing_pending", false, false, false}, Case{"held", true, true, false},
                          Case{"completion_waiting", true, false, true}}) {
        MarkerProbe probe;
        probe.state = {.settle_pending = c.pending, .idle_marker_sent = true, .marker_hold = c.hold};
        EXPECT_FALSE(probe.frame(app, false, FrameFlags{.completion_waiting = c.completion_waiting})) << c.name;
        EXPECT_TRUE(probe.state.idle_marker_sent) << c.name;
    }
}

}  // namespace
}  // namespace qarv::event_loop::helpers
