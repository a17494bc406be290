/*
 * Runs one suspend and resume cycle against a captured terminal, with a callback in place of the
 * real process stop. The fixture collects title sequences in `osc`, while the harness collects
 * mode changes in `io_bytes`. Both are cleared just before the cycle, so what they hold afterwards
 * came from it. The screen must be restored whether the stop succeeds or is refused; a refusal
 * also adds an error notice.
 */
#include "event_loop/suspend.hpp"

#include <gtest/gtest.h>

#include "event_loop/helpers.hpp"
#include "event_loop/loop_harness.hpp"
#include "terminal/osc_out.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::testing {
namespace {

struct SuspendTest : LoopTest {
    std::string osc;
    SuspendTest() {
        osc_out::set_writer([this](std::string_view bytes) { osc.append(bytes); });
    }
    // The writer is global and captures `this`, so it must be replaced before `osc` is destroyed.
    ~SuspendTest() override { osc_out::set_writer({}); }
};

TEST_F(SuspendTest, ContinuedOrRefusedTheScreenComesBackWhole) {
    struct Case {
        const char* name;
        int stop_result;
        bool notice;
    };
    for (const Case& c : {Case{"stopped_and_continued", 0, false}, Case{"stop_refused", -1, true}}) {
        auto loop = make_loop();
        auto& term = loop->terminal->terminal();
        ASSERT_FALSE(loop->guard->resume());  // the full screen, as the loop runs it
        helpers::draw_synchronized(term, *app);
        app->notifier.set_default_title("My task");
        helpers::draw_synchronized(term, *app);
        osc.clear();
        io_bytes.clear();
        const std::size_t before = frames();
        const std::size_t entries = app->view->transcript.size();

        bool stopped = false;
        suspend::suspend_once(*app, term, *loop->guard, [&] {
            stopped = true;
            // `?1049l` leaves the alternate screen, and the check runs inside the callback to
            // prove that this happens before the stop.
            EXPECT_NE(io_bytes.find("\x1b[?1049l"), std::string::npos) << "the shell gets the main screen back first";
            return c.stop_result;
        });
        EXPECT_TRUE(stopped) << c.name;
        EXPECT_NE(io_bytes.rfind("\x1b[?1049h"), std::string::npos) << c.name << ": the modes are entered again";
        EXPECT_EQ(frames(), before + 1) << c.name << ": a frame is drawn at once";
        EXPECT_EQ(osc, "\x1b]0;My task\x07") << c.name << ": the title is written again";
        EXPECT_EQ(app->view->transcript.size(), entries + (c.notice ? 1 : 0)) << c.name;
        if (c.notice) {
            const auto& raw = app->view->transcript.entries().back().raw();
            EXPECT_EQ(raw["message"], suspend::kSuspendFailed);
            EXPECT_EQ(raw["level"], "error");
            EXPECT_EQ(raw["id"].get<std::string>().rfind("rs-suspend-failed-", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace qarv::event_loop::testing
