// Text from the app-server that the screen must take in stride: an active
// model whose display name is a megabyte long, arriving while the
// thinking-level picker is open, and an error message holding a carriage
// return.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace outside_text_e2e {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

Json runtime(const std::string& display_name, Json levels) {
    return {{"config",
             {{"models", Json::array({{{"alias", "m1"}, {"displayName", "Model One"}}})},
              {"defaultModelAlias", "m1"},
              {"activeModel",
               {{"alias", "m1"}, {"displayName", display_name}, {"thinking", "low"}, {"thinkingLevels", levels}}},
              {"theme", "auto"}}},
            {"agents", Json::array()}};
}

// The label of `text`'s first row is drawn on the highlight band.
bool highlighted(const qarv::test::PtyScreen& screen, std::string_view text) {
    const auto at = screen.find_text(text);
    if (!at) return false;
    return screen.cell(at->first, at->second).bg != qarv::test::ScreenColor{};
}

TEST(OutsideTextE2e, MegabyteModelNameWhileThePickerIsOpen) {
    // Sent a while after the start, when the picker is most likely open; the
    // test holds either way, as the name is on screen from then on.
    const Json update = {{"type", "notify"},
                         {"method", "runtime/updated"},
                         {"params", {{"runtime", runtime(std::string(1 << 20, 'N'), {"low", "high", "max"})}}}};
    const Json fixture = {
        {"version", 1},
        {"agent", {{"sessionId", "S"}}},
        {"replies", Json::array({{{"method", "runtime/read"},
                                  {"result", {{"ready", true}, {"runtime", runtime("Model One", {"low", "high"})}}}}})},
        {"events", Json::array({{{"on", "delay"}, {"ms", 3000}, {"actions", Json::array({update})}}})}};
    QarvSession run({.fixture = fixture.dump(), .cols = 100, .rows = 30});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text();
    ASSERT_TRUE(run.run_command("/thinking", "/thinking  Select thinking level")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Select Thinking Level", 20s)) << screen.screen_text();

    // The update is in: its third level is listed.
    ASSERT_TRUE(screen.wait_for_text("Max", 30s)) << screen.screen_text();
    ASSERT_TRUE(highlighted(screen, "Low")) << screen.screen_text();
    screen.send("\x1b[B");
    ASSERT_TRUE(screen.wait_until([&] { return highlighted(screen, "High") && !highlighted(screen, "Low"); }, 20s))
        << screen.screen_text();

    screen.send("\x03");
    std::this_thread::sleep_for(500ms);
    screen.send("\x03");
    const auto status = screen.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(run.sent("session/stop"));
    termios mode{};
    if (screen.terminal_mode(mode)) {
        EXPECT_NE(mode.c_lflag & ECHO, 0u);
    }
}

// The remote-project picker's open fails with a message whose parts are
// joined by a carriage return: all of it is shown, the return as a space.
TEST(OutsideTextE2e, CarriageReturnInAnErrorIsASpace) {
    const Json fixture = {
        {"version", 1},
        {"agent", {{"sessionId", "S"}}},
        {"replies",
         Json::array({{{"method", "qarvCode/projects/open"},
                       {"error", {{"code", -32000}, {"message", "boom AAAA\rBBBB"}}}}})}};
    QarvSession run({.fixture = fixture.dump(), .cols = 100, .rows = 30});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text();
    ASSERT_TRUE(run.run_command("/remote-project", "/remote-project  Select the Qarv Code Web project"))
        << screen.screen_text();
    // An Enter the completion popup takes is sent again.
    if (!run.wait_sent("qarvCode/projects/open", 1, 3s)) screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/open", 1)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("boom AAAA BBBB", 20s)) << screen.screen_text();
}

}  // namespace
}  // namespace outside_text_e2e
