// The settings screen on the real screen against qarv-replay: "/config" reads
// the settings, Enter opens the editor with where the value is set, a save
// writes it to the project layer and reads the list again, a text that is not
// an integer stays in the panel with its message, a failed write shows a
// toast, and Esc twice gives the keys back to the composer.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The value goes in twice, as the effective value and as that of the project-toml layer, while the
// default layer stays at 5. With 8 the editor therefore has two different numbers to list, 8 for
// the project and 5 for the defaults.
Json fields_reply(int value) {
    Json field{{"name", "max_turns"},
               {"path", "/max_turns"},
               {"kind", "int"},
               {"value", value},
               {"description", "Turns before the agent stops"},
               {"popular", true},
               {"layerValues", Json::array({{{"layer", "project-toml"}, {"value", value}},
                                            {{"layer", "default"}, {"value", 5}}})}};
    return {{"fields", Json::array({field})},
            {"targets", Json::array({"project-toml", "user-toml"})}};
}

// Both reads have fixed answers, 8 first and 12 second. The 12 is not worked out from the write,
// so it must match what the test types, and the write itself has to be checked in the recorded
// params.
std::string fixture(bool write_fails) {
    Json write = write_fails ? Json{{"method", "config/write"},
                                    {"error", {{"code", -32000}, {"message", "disk full"}}}}
                             : Json{{"method", "config/write"},
                                    {"result", {{"runtime", {{"config", Json::object()}}}}}};
    Json replies = Json::array({
        {{"method", "config/fields/read"},
         {"sequence",
          Json::array({{{"result", fields_reply(8)}}, {{"result", fields_reply(12)}}})}},
        write,
    });
    // The session id "S" comes back in the params the tests compare.
    return Json{{"agent", {{"sessionId", "S"}}}, {"replies", replies}}.dump();
}

bool shows(QarvSession& run, std::string_view text) {
    return run.screen().wait_for_text(text, 20s);
}

// The ASSERT macros need a void function, and a failure in here returns from this helper only.
void open_settings(QarvSession& run) {
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();
    // Enter waits until the composer row holds the whole command, so it cannot run a half-typed
    // one.
    screen.send("/config");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "/ config"; }))
        << screen.screen_text();
    screen.send("\r");
    // The marker shows that max_turns is the selected row, which the next Enter of each test
    // relies on.
    ASSERT_TRUE(shows(run, "\u25b8 max_turns")) << screen.screen_text() << run.record_text();
}

TEST(SettingsE2e, EditSaveRefuseAndClose) {
    QarvSession run(fixture(false));
    auto& screen = run.screen();
    open_settings(run);
    ASSERT_EQ(run.sent_params("config/fields/read").size(), 1u);
    EXPECT_EQ(run.sent_params("config/fields/read")[0].dump(), R"({"sessionId":"S"})");
    const std::string text = screen.screen_text();
    for (const char* part :
         {" Settings ", "Filter: type to filter", "Popular settings", "  SETTING",
          "type Filter  \u2191\u2193 Navigate  Enter Edit  Ctrl+R Reset  Esc Close"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Marker and value must share a row, so an 8 elsewhere on the screen does not count. The
    // leading space keeps a number such as 18 from matching.
    bool row_has_value = false;
    for (int r = 0; r < screen.rows(); ++r) {
        const std::string row = screen.row_text(r);
        if (row.find("\u25b8 max_turns") != std::string::npos &&
            row.find(" 8") != std::string::npos)
            row_has_value = true;
    }
    EXPECT_TRUE(row_has_value) << text;

    screen.send("\r");
    ASSERT_TRUE(shows(run, "WHERE IT'S SET")) << screen.screen_text();
    const std::string editor = screen.screen_text();
    for (const char* part : {"\u2500 max_turns ", "\u25b8 project config  8", "  defaults        5",
                             "\u25cf project config", "saved for this project"})
        EXPECT_NE(editor.find(part), std::string::npos) << part << "\n" << editor;

    // The field starts with the current 8; one backspace empties it, so that 12 is the whole new
    // value.
    screen.send("\x7f");
    screen.send("12");
    screen.send("\r");
    // The second read follows the save, so once it is recorded the write can be counted.
    ASSERT_TRUE(
        screen.wait_until([&] { return run.sent_params("config/fields/read").size() == 2; }, 20s))
        << run.record_text();
    const auto writes = run.sent_params("config/write");
    ASSERT_EQ(writes.size(), 1u);
    // Comparing the dumped text also pins the type: 12 goes out as a number, not as a string.
    EXPECT_EQ(
        writes[0].dump(),
        R"({"sessionId":"S","ops":[{"op":"set","path":"/max_turns","value":12,"targetLayer":"project-toml"}],)"
        R"("reason":"config screen edit","reloadRuntime":false})");
    // A recorded request does not mean its answer is drawn yet, so the rows are read afresh on
    // each try.
    ASSERT_TRUE(screen.wait_until(
        [&] {
            for (int r = 0; r < screen.rows(); ++r) {
                const std::string row = screen.row_text(r);
                if (row.find("\u25b8 max_turns") != std::string::npos &&
                    row.find(" 12") != std::string::npos)
                    return true;
            }
            return false;
        },
        20s))
        << screen.screen_text();

    // A text that is no integer stays in the panel.
    screen.send("\r");
    ASSERT_TRUE(shows(run, "WHERE IT'S SET")) << screen.screen_text();
    // Added to the 12 already in the field, the x leaves a text that is no integer.
    screen.send("x");
    screen.send("\r");
    ASSERT_TRUE(shows(run, "Expected an integer")) << screen.screen_text();
    // The record covers the whole run, so this one write is the earlier save and the refused text
    // added none.
    EXPECT_EQ(run.sent_params("config/write").size(), 1u);

    // Esc closes the editor, the second Esc the screen; the composer types again.
    screen.send("\x1b");
    // Waiting for the editor to go keeps the two Esc presses apart, so that each closes one level.
    ASSERT_TRUE(screen.wait_until([&] {
        return screen.screen_text().find("WHERE IT'S SET") == std::string::npos;
    })) << screen.screen_text();
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_until([&] {
        return screen.screen_text().find(" Settings ") == std::string::npos;
    })) << screen.screen_text();
    screen.send("hi");
    // The exact row shows that the keys arrive and that nothing of the earlier command is left.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> hi"; }))
        << screen.screen_text();
}

TEST(SettingsE2e, AFailedWriteShowsItsToast) {
    QarvSession run(fixture(true));
    auto& screen = run.screen();
    open_settings(run);
    screen.send("\r");
    ASSERT_TRUE(shows(run, "WHERE IT'S SET")) << screen.screen_text();
    screen.send("\x7f");
    screen.send("9\r");
    ASSERT_TRUE(shows(run, "Failed to save /max_turns: config/write failed"))
        << screen.screen_text();
    // The toast is already up, so the failure has been handled, and the count is still the read
    // from opening: only a successful save reads the list again.
    EXPECT_EQ(run.sent_params("config/fields/read").size(), 1u);
}

}  // namespace
