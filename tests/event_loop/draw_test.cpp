#include "event_loop/app.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::app {
namespace {

std::string screen(tui::Terminal& term) {
    std::string out;
    for (auto& row : test::rows_text(term.previous_buffer())) out += row + "\n";
    return out;
}

TEST(AppDraw, DefaultAppShowsTheBannerOverAnInertFrame) {
    tui::TestBackend backend(80, 24);
    tui::Terminal term(backend);
    App app;
    app.composer.cursor = 99;
    term.draw([&](tui::Frame& f) { app.draw(f); });

    EXPECT_EQ(app.composer.cursor, 0u);
    const auto& regions = app.view.mouse.regions.list();
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions.front().target, mouse::MouseTarget::Background);
    EXPECT_EQ(regions.front().rect, (tui::Rect{0, 0, 80, 24}));
    EXPECT_NE(screen(term).find("Zorvane Qarv"), std::string::npos) << screen(term);
}

TEST(AppDraw, TranscriptTextIsBottomAlignedAboveTheChrome) {
    tui::TestBackend backend(100, 20);  // wide enough for the toast to keep to the right
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    app.show_toast("saved", ToastLevel::Info, 5);
    app.view.transcript.insert(
        transcript::Json{{"id", "m1"},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", transcript::Json::array({{{"type", "text"}, {"text", "hello there"}}})}},
        false);
    term.draw([&](tui::Frame& f) { app.draw(f); });

    const auto text = screen(term);
    const auto rows = test::rows_text(term.previous_buffer());
    const auto transcript_bottom = app.view.loading_rect.y - 1;
    EXPECT_NE(rows[transcript_bottom].find("hello there"), std::string::npos) << text;
    EXPECT_NE(text.find("saved"), std::string::npos) << text;
    EXPECT_FALSE(app.overlays.toasts.toasts().front().expires_at == std::nullopt);
}

TEST(AppDraw, EmptyFrameRegistersNothing) {
    tui::TestBackend backend(0, 0);
    tui::Terminal term(backend);
    App app;
    mouse::register_region(app, {0, 0, 5, 5}, mouse::MouseTarget::Transcript);
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_TRUE(app.view.mouse.regions.list().empty());
    EXPECT_FALSE(mouse::target_at(app, 1, 1));
}

}  // namespace
}  // namespace qarv::app
