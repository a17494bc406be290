// The rounds around the event loop: the relaunch after an onboarding round.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "server/signal.hpp"
#include "setup/rounds.hpp"
#include "support/env.hpp"
#include "terminal/screen.hpp"
#include "tui/backend.hpp"

namespace qarv::setup::rounds {
namespace {

// Terminal modes that always succeed; the frames go to the screen's writer.
class QuietIo final : public terminal::TerminalIo {
public:
    std::error_code write(std::string_view) override { return {}; }
    std::error_code flush() override { return {}; }
    std::error_code enable_raw() override { return {}; }
    std::error_code disable_raw() override { return {}; }
    std::error_code size(terminal::Size& out) override {
        out = {80, 24};
        return {};
    }
};

// A terminal that cannot be written to must not end the run before the loop
// has started: the frame is lost, the stage and the instant are still taken.
TEST(SetupRounds, ARelaunchDrawingFailureIsIgnored) {
    asio::io_context io;
    auto loop = std::make_unique<event_loop::EventLoop>(event_loop::EventLoop{
        .app = std::make_unique<app::App>(),
        .signal = server::signal::install(io.get_executor()),
    });
    auto writer = std::make_unique<tui::CallbackWriter>([](std::string_view) { throw Error("write failed"); });
    auto backend = std::make_unique<tui::AnsiBackend>(*writer, [] { return tui::Size{80, 24}; });
    loop->terminal =
        std::make_unique<screen::Screen>(std::make_unique<QuietIo>(), std::move(writer), std::move(backend));
    startup::launch::StartupRecorder recorder(test::fake_env({{"QARV_STARTUP_TIMINGS", "1"}}));

    std::unique_ptr<event_loop::EventLoop> back;
    ASSERT_NO_THROW(back = paint_relaunch(std::move(loop), recorder));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(recorder.stages().size(), 1u);
    EXPECT_STREQ(recorder.stages()[0].first, "first_draw");
    EXPECT_TRUE(startup::launch::first_draw().has_value());
}

}  // namespace
}  // namespace qarv::setup::rounds
