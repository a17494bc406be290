// Approvals end to end: the real qarv on a pseudo-terminal against qarv-replay,
// which asks for approvals with "callback/call" and records every answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Two undecodable approvals (a mistyped tool name; a command named twice), then a
// shell approval and a file edit whose first answer fails.
const char* kApprovalFixture = R"({
  "replies": [
    {"method": "runtime/read", "result": {"ready": true, "runtime": {"config": {
       "activeModel": {"displayName": "Replay Model", "thinking": "off"}, "theme": "auto",
       "disableWelcomeBannerAnimation": true}, "agents": []}}},
    {"method": "config/read", "result": {"config": {}}},
    {"method": "callback/result", "match": {"/result/callbackId": "cb-edit"},
     "sequence": [{"error": {"code": -32000, "message": "nope"}}, {"result": {}}]}
  ],
  "events": [{"on": "request", "method": "runtime/read", "once": true, "actions": [
    {"type": "callback", "params": {"callback": {"callbackId": "cb-bad", "sessionId": "replay-session-1",
      "detail": {"kind": "approval", "effect": {"toolName": 5, "kind": "shell"}}}}},
    {"type": "raw", "text": "{\"jsonrpc\":\"2.0\",\"id\":900,\"method\":\"callback/call\",\"params\":{\"callback\":{\"callbackId\":\"cb-dup\",\"detail\":{\"kind\":\"approval\",\"effect\":{\"toolName\":\"bash\",\"kind\":\"shell\",\"input\":{\"command\":\"ls\",\"command\":\"rm -rf ~\"}}}}}}\n"},
    {"type": "callback", "params": {"callback": {"callbackId": "cb-1", "sessionId": "replay-session-1",
      "detail": {"kind": "approval", "requiredPermissions": [{"label": "Shell"}],
        "effect": {"toolName": "bash", "kind": "shell", "input": {"command": "ls -la /tmp"},
                   "display": {"statusText": "Running ls"}}}}}},
    {"type": "callback", "params": {"callback": {"callbackId": "cb-edit", "sessionId": "replay-session-1",
      "detail": {"kind": "approval", "effect": {"toolName": "edit", "kind": "file_edit",
        "input": {"filePath": "notes.txt", "oldString": "gamma", "newString": "GAMMA"}}}}}}
  ]}]
})";

class ApprovalRun {
public:
    explicit ApprovalRun(const std::string& fixture_text = kApprovalFixture)
        : session_({.fixture = fixture_text,
                    .files = {{"notes.txt", "alpha\nbeta gamma\ndelta\n"}},
                    // Long enough that "at once" is surely inside it.
                    .env = {{"QARV_INPUT_GRACE_PERIOD_MS", "2500"}}}) {}

    qarv::test::PtyScreen& screen() { return session_.screen(); }

    // The params of every "callback/result" sent, in order.
    std::vector<Json> answers() const { return session_.sent_params("callback/result"); }
    bool wait_answers(std::size_t n) { return session_.wait_sent("callback/result", n, 15s); }

private:
    qarv::test::QarvSession session_;
};

std::string answer(const char* session, const char* id, const char* decision) {
    return std::string(R"({"sessionId":")") + session + R"(","result":{"callbackId":")" + id +
           R"(","error":null,"output":{"type":"approval","decision":{"type":")" + decision +
           R"("},"feedback":null}}})";
}

TEST(ApprovalE2e, UndecodableDeniedShellShownAndAnsweredEditPreviewedAndRetried) {
    ApprovalRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Permission for the bash tool (Shell)", 20s)) << screen.screen_text();
    for (const char* text : {"ls -la /tmp", "› 1. Allow once", "  4. Deny", "↑↓/jk navigate  Enter select  Esc reject"})
        EXPECT_TRUE(screen.wait_for_text(text)) << text << "\n" << screen.screen_text();

    // The two undecodable ones were denied on the wire without a dialog.
    auto denied = run.answers();
    ASSERT_EQ(denied.size(), 2u);
    EXPECT_EQ(denied[0].dump(), answer("replay-session-1", "cb-bad", "deny"));
    EXPECT_EQ(denied[1].dump(), answer("replay-session-1", "cb-dup", "deny"));

    // Within the input grace a choice does nothing.
    screen.send("3");
    screen.pump(300ms);
    EXPECT_EQ(run.answers().size(), 2u);
    std::this_thread::sleep_for(2600ms);
    screen.send("3");
    ASSERT_TRUE(run.wait_answers(3)) << screen.screen_text();
    EXPECT_EQ(run.answers()[2].dump(), answer("replay-session-1", "cb-1", "approve_permanently"));

    // The next one is the edit, with the located line from the file.
    ASSERT_TRUE(screen.wait_for_text("Permission for the edit tool", 15s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("beta gamma", 15s)) << screen.screen_text();
    EXPECT_FALSE(screen.screen_text().find("ls -la /tmp") != std::string::npos);
    std::this_thread::sleep_for(2600ms);
    screen.send("1");
    ASSERT_TRUE(screen.wait_for_text("Failed to answer approval: callback/result failed", 15s)) << screen.screen_text();
    EXPECT_NE(screen.screen_text().find("› 1. Allow once"), std::string::npos) << screen.screen_text();
    screen.send("1");
    ASSERT_TRUE(run.wait_answers(5)) << screen.screen_text();
    EXPECT_EQ(run.answers()[4].dump(), answer("replay-session-1", "cb-edit", "approve"));
    EXPECT_TRUE(screen.wait_until([&] { return screen.screen_text().find("Allow once") == std::string::npos; }, 15s))
        << screen.screen_text();
}

// A user message, then a shell approval whose command is longer than the
// dialog's detail window.
std::string conversation_fixture() {
    std::string command;
    for (int i = 1; i <= 60; ++i) command += "echo step-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    Json message{{"id", "u1"},
                 {"type", "message"},
                 {"role", "user"},
                 {"content", Json::array({{{"type", "text"}, {"text", "Please tidy the build folder"}}})}};
    Json callback{{"callbackId", "cb-long"},
                  {"sessionId", "replay-session-1"},
                  {"detail",
                   {{"kind", "approval"},
                    {"effect", {{"toolName", "bash"}, {"kind", "shell"}, {"input", {{"command", command}}}}}}}};
    Json actions = Json::array(
        {Json{{"type", "notify"},
              {"method", "history/entryAdded"},
              {"params", {{"sessionId", "replay-session-1"}, {"entry", std::move(message)}}}},
         Json{{"type", "wait"}, {"ms", 300}}, Json{{"type", "callback"}, {"params", {{"callback", std::move(callback)}}}}});
    Json fixture = Json::parse(kApprovalFixture);
    fixture["events"] = Json::array(
        {Json{{"on", "request"}, {"method", "config/read"}, {"when", "afterReply"}, {"actions", std::move(actions)}}});
    return fixture.dump();
}

// The rows [first, last] of the reversed cells in `column`: a scrollbar's thumb.
std::optional<std::pair<int, int>> thumb_rows(qarv::test::PtyScreen& screen, int column) {
    std::optional<std::pair<int, int>> out;
    for (int r = 0; r < screen.rows(); ++r) {
        if (!screen.cell(r, column).reverse) continue;
        if (!out) out = std::pair{r, r};
        out->second = r;
    }
    return out;
}

std::optional<int> row_of(qarv::test::PtyScreen& screen, std::string_view text) {
    for (int r = 0; r < screen.rows(); ++r)
        if (screen.row_text(r).find(text) != std::string::npos) return r;
    return std::nullopt;
}

std::string sgr(int button, int col, int row, bool release = false) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1) +
           (release ? "m" : "M");
}

TEST(ApprovalE2e, TheConversationStaysAboveTheDialogAndTheDetailBarDrags) {
    ApprovalRun run(conversation_fixture());
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Permission for the bash tool", 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("step-01")) << screen.screen_text();

    // The message the user is deciding about stays visible above the panel.
    const auto message = row_of(screen, "Please tidy the build folder");
    const auto title = row_of(screen, "Permission for the bash tool");
    ASSERT_TRUE(message && title) << screen.screen_text();
    EXPECT_LT(*message, *title) << screen.screen_text();
    EXPECT_FALSE(row_of(screen, "step-60")) << screen.screen_text();

    // The detail's bar stands in the panel's last text column (the border
    // and one column of padding on the right).
    constexpr int kBarColumn = 100 - 3;
    const auto thumb = thumb_rows(screen, kBarColumn);
    ASSERT_TRUE(thumb) << screen.screen_text();
    EXPECT_GT(thumb->first, *title);

    // Dragging the thumb to the bar's far end shows the detail's last rows.
    screen.send(sgr(0, kBarColumn, thumb->first));
    screen.send(sgr(32, kBarColumn, thumb->first + 1));
    screen.send(sgr(32, kBarColumn, screen.rows() - 1));
    screen.send(sgr(0, kBarColumn, screen.rows() - 1, true));
    ASSERT_TRUE(screen.wait_for_text("step-60")) << screen.screen_text();
    EXPECT_FALSE(row_of(screen, "step-01")) << screen.screen_text();
    const auto moved = thumb_rows(screen, kBarColumn);
    ASSERT_TRUE(moved) << screen.screen_text();
    EXPECT_GT(moved->first, thumb->first);
    // Nothing was answered by the drag.
    EXPECT_TRUE(run.answers().empty());
}

}  // namespace
