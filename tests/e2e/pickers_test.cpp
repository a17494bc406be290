// The model, theme, thinking-level and log-level pickers on the real screen:
// each opens from its slash command, and its choice goes out as the
// configuration write (and reload) the app-server expects.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The state the pickers start from. "m2" has no displayName, so the list is expected to show its
// alias. Thinking is at "low", the first of two levels, and the theme is "auto", so one Down in
// those lists reaches a value that differs from the current one.
Json pickers_runtime() {
    return Json::parse(R"({"config":{
        "models":[{"alias":"m1","displayName":"Model One"},{"alias":"m2"}],
        "defaultModelAlias":"m1","activeModelPinned":false,
        "activeModel":{"alias":"m1","displayName":"Model One","thinking":"low","thinkingLevels":["low","high"]},
        "theme":"auto"},"agents":[]})");
}

// Session "S"; a thinking write is refused, every other write lands.
std::string pickers_fixture() {
    // A thinking write fits both "config/write" rules, and the thinking test needs the refusing
    // one to answer it; keep that rule ahead of the general one. The reload returns the same
    // runtime as the first read, so the configuration does not change under the tests.
    const Json runtime = pickers_runtime();
    Json replies = Json::array({
        {{"method", "runtime/read"}, {"result", {{"ready", true}, {"runtime", runtime}}}},
        {{"method", "config/write"},
         {"match", {{"/ops/0/path", "/models/m1/thinking"}}},
         {"error", {{"code", -32000}, {"message", "refused"}}}},
        {{"method", "config/write"}, {"result", Json::object()}},
        {{"method", "config/reload"}, {"result", {{"runtime", runtime}}}},
    });
    // The "S" set here is the sessionId that the expected requests below spell out.
    return Json{{"agent", {{"sessionId", "S"}}}, {"replies", replies}}.dump();
}

// Types a slash command and runs it once the popup offers it.
// The colours of the screen's fourth column from the right, where the theme
// list draws its scrollbar in the theme's own colours.
std::vector<std::pair<qarv::test::ScreenColor, qarv::test::ScreenColor>> theme_bar_colours(QarvSession& run) {
    // Holds one foreground and background pair per row, from top to bottom, so comparing two
    // results tells whether any row of that column changed colour.
    std::vector<std::pair<qarv::test::ScreenColor, qarv::test::ScreenColor>> out;
    auto& screen = run.screen();
    for (int row = 0; row < screen.rows(); ++row) {
        // Columns count from 0 and the last is cols() - 1, so cols() - 4 is the fourth from the
        // right: column 96 on a screen 100 wide.
        const auto cell = screen.cell(row, screen.cols() - 4);
        out.emplace_back(cell.fg, cell.bg);
    }
    return out;
}

TEST(PickersE2e, ModelPickerWritesThenReloads) {
    QarvSession run(pickers_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    ASSERT_TRUE(run.run_command("/model", "/model  Select active model")) << run.screen().screen_text();
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Select Model", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("› Default  (currently Model One)", 5s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("Model One", 5s));
    EXPECT_TRUE(screen.wait_for_text("m2", 5s));
    EXPECT_TRUE(screen.wait_for_text("↑↓/jk Navigate  Enter Select  Esc Cancel", 5s));
    // The cursor starts on "Default". One Down moves it to Model One, so Enter writes the alias
    // "m1" even though that model is already the current default.
    screen.send("\x1b[B");
    screen.send("\r");
    // This message comes at the end of the exchange, so waiting for it lets both requests go out
    // before they are counted.
    ASSERT_TRUE(screen.wait_for_text("Configuration reloaded (includes agent instructions and skills).", 20s))
        << screen.screen_text() << run.record_text();
    const auto writes = run.sent_params("config/write");
    ASSERT_EQ(writes.size(), 1u) << run.record_text();
    // Json is ordered_json, so the dump keeps the order in which the keys were sent and the
    // comparison covers that order too. The write leaves the runtime alone with
    // "reloadRuntime":false; the separate "config/reload" below asks for it.
    EXPECT_EQ(writes[0].dump(),
              R"({"sessionId":"S","ops":[{"op":"set","path":"/active_model","value":"m1","targetLayer":null}],)"
              R"("reason":"app-server config update","reloadRuntime":false})");
    const auto reloads = run.sent_params("config/reload");
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0].dump(), R"({"sessionId":"S","reloadRuntime":true})");
}

TEST(PickersE2e, ThemePickerPreviewsRestoresAndWrites) {
    QarvSession run(pickers_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    ASSERT_TRUE(run.run_command("/theme", "/theme  Select theme")) << run.screen().screen_text();
    ASSERT_TRUE(screen.wait_for_text("› auto", 20s)) << screen.screen_text();
    // Taken before the cursor moves, as the reference for both later comparisons: the preview has
    // to differ from it and the reopened list has to equal it.
    const auto detected = theme_bar_colours(run);
    screen.send("\x1b[B");
    // ansi-light's colours replace the detected theme's once the pause is over.
    ASSERT_TRUE(screen.wait_until([&] { return theme_bar_colours(run) != detected; }, 20s)) << screen.screen_text();
    // Esc leaves the list while the preview is showing. No write may follow, and the colours are
    // checked once the list is open again.
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find("Select Theme") == std::string::npos; }, 20s))
        << screen.screen_text();
    // The end of the test takes the first write of the whole session as its own, so the cancelled
    // preview must not have left one behind.
    EXPECT_TRUE(run.sent_params("config/write").empty()) << run.record_text();

    // Opened again, the list shows in the theme that was active before.
    ASSERT_TRUE(run.run_command("/theme", "/theme  Select theme")) << run.screen().screen_text();
    ASSERT_TRUE(screen.wait_for_text("› auto", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_until([&] { return theme_bar_colours(run) == detected; }, 20s)) << screen.screen_text();
    // The cursor is back on "auto", so one Down reaches "ansi-light" again, this time to be
    // confirmed with Enter.
    screen.send("\x1b[B");
    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return !run.sent_params("config/write").empty(); }, 20s))
        << run.record_text();
    // `auto` makes a copy here, so `op` stays valid after the list returned by the call is gone.
    const auto op = run.sent_params("config/write")[0]["ops"][0];
    EXPECT_EQ(op["path"], "/theme");
    EXPECT_EQ(op["value"], "ansi-light");
}

TEST(PickersE2e, ThinkingPickerReportsARefusedWrite) {
    QarvSession run(pickers_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    ASSERT_TRUE(run.run_command("/thinking", "/thinking  Select thinking level")) << run.screen().screen_text();
    ASSERT_TRUE(screen.wait_for_text("Select Thinking Level", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("› Low", 5s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("High", 5s));
    // The cursor starts on the current level, Low. Down and Enter ask for High, which the fixture
    // refuses.
    screen.send("\x1b[B");
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Failed to apply: thinking high \u2014 config/write failed", 20s))
        << screen.screen_text() << run.record_text();
    const auto writes = run.sent_params("config/write");
    // Exactly one write means the refusal is not followed by another attempt.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["ops"][0]["path"], "/models/m1/thinking");
    // A refused write has to stop the sequence: there is no new configuration to reload.
    EXPECT_TRUE(run.sent_params("config/reload").empty());
}

TEST(PickersE2e, LogLevelPickerPersistsTheConfiguredLevel) {
    QarvSession run(pickers_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    ASSERT_TRUE(run.run_command("/log-level", "/log-level  Change the log level")) << run.screen().screen_text();
    ASSERT_TRUE(screen.wait_for_text("Log Level", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("Effective: WARNING  (default)", 5s)) << screen.screen_text();
    // Up, Right, Enter and Esc go out with no wait between them. After all four, the saved level
    // is expected to have gone from the default WARNING to INFO.
    screen.send("\x1b[A");
    screen.send("\x1b[C");
    screen.send("\r");
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_for_text("config.toml → INFO  (effective: INFO)", 20s)) << screen.screen_text();
    // The line on the screen and the recorded request are waited for separately, since seeing one
    // does not prove that the other has arrived.
    ASSERT_TRUE(screen.wait_until([&] { return !run.sent_params("config/write").empty(); }, 20s))
        << run.record_text();
    const auto write = run.sent_params("config/write")[0];
    EXPECT_EQ(write["ops"].dump(), R"([{"op":"set","path":"/log_level","value":"INFO","targetLayer":null}])");
    // The reason differs from the "app-server config update" that the model picker sends, though
    // the op has the same shape.
    EXPECT_EQ(write["reason"], "log level picker");
}

}  // namespace
