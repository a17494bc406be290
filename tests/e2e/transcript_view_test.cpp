// The transcript region on the real screen: entries added and streamed by the
// app-server, drawn against the bottom, with the scrollbar once they overflow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each notification built here carries this id. The fixture names no session of its own, so the id
// has to match the one the replay agent uses by default.
const char* kSession = "replay-session-1";

// Actions played a second after the handshake's last read was answered.
Json after_ready(Json actions) {
    // The wait goes first in the same list, so it delays every action after it and their order is
    // kept.
    Json all = Json::array({Json{{"type", "wait"}, {"ms", 1000}}});
    for (auto& a : actions) all.push_back(std::move(a));
    return Json{{"on", "request"}, {"method", "config/read"}, {"when", "afterReply"}, {"actions", std::move(all)}};
}

// The id is what a later "history/entryUpdated" names as its entryId, and the text sits in the
// first content block, which a patch reaches as "/content/0/text".
Json added(const std::string& id, const std::string& role, const std::string& text) {
    Json entry{{"id", id}, {"type", "message"}, {"role", role},
               {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
    return Json{{"type", "notify"}, {"method", "history/entryAdded"},
                {"params", {{"sessionId", kSession}, {"entry", std::move(entry)}}}};
}

// Built by appending because "─" takes several bytes in UTF-8 and the fill constructor of
// std::string repeats a single char. Here n counts glyphs, so rule(99) is a prefix of rule(100).
std::string rule(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "─";
    return s;
}

class ViewSession {
public:
    explicit ViewSession(Json actions)
        : session_({.fixture = Json{{"events", Json::array({after_ready(std::move(actions))})}}.dump(),
                    // This version's What's new was already seen and the update check is fresh:
                    // the transcript holds only the entries sent.
                    .files = {{"home/cache.toml", "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                                                  "seen_whats_new_version = \"2.26.0\"\n"}}}),
          screen_(session_.screen()) {}
    qarv::test::PtyScreen& screen() { return screen_; }

    // The row whose text starts with `prefix`, or -1.
    int row_starting(const std::string& prefix) {
        // Scans from the top and returns the first match, so of several matching rows the highest
        // wins. Rows from 30 on are not searched.
        for (int r = 0; r < 30; ++r) {
            if (screen_.row_text(r).starts_with(prefix)) return r;
        }
        return -1;
    }

private:
    // Must stay declared before screen_, which is bound to a reference obtained from this member
    // during construction.
    qarv::test::QarvSession session_;
    qarv::test::PtyScreen& screen_;
};

TEST(TranscriptView, PromptAndAnswerAgainstTheBottom) {
    ViewSession s(Json::array({added("u1", "user", "hello"), added("a1", "assistant", "the answer")}));
    ASSERT_TRUE(s.screen().wait_for_text("the answer", 15s)) << s.screen().screen_text();
    const int prompt = s.row_starting("> hello");
    // At least 2, because the two rows above the prompt are read next; this also stops the test on
    // the -1 of a missing row.
    ASSERT_GE(prompt, 2) << s.screen().screen_text();
    EXPECT_EQ(s.screen().row_text(prompt - 1), "");
    EXPECT_EQ(s.screen().row_text(prompt - 2), "");
    EXPECT_EQ(s.screen().row_text(prompt + 1), rule(100)) << "a full-width rule: no scrollbar";
    const int answer = s.row_starting("  the answer");
    // A missing answer gives -1 and fails here too, since prompt + 1 is at least 3.
    EXPECT_GT(answer, prompt + 1) << s.screen().screen_text();
    // The transcript ends right above the two loading rows and the composer's top rule.
    EXPECT_NE(s.screen().row_text(answer + 3).find("──"), std::string::npos) << s.screen().screen_text();
}

TEST(TranscriptView, LongTranscriptScrollsAndFollowsAStreamedUpdate) {
    Json actions = Json::array();
    for (int i = 0; i < 300; ++i) actions.push_back(added("u" + std::to_string(i), "user", "prompt " + std::to_string(i)));
    actions.push_back(added("live", "assistant", "streaming"));
    // Leaves the entry half a second with its first text, so the append arrives as a separate
    // update.
    actions.push_back(Json{{"type", "wait"}, {"ms", 500}});
    // The value begins with a space because it is joined directly to "streaming", giving
    // "streaming until the end".
    actions.push_back(Json{{"type", "notify"},
                           {"method", "history/entryUpdated"},
                           {"params",
                            {{"sessionId", kSession},
                             {"entryId", "live"},
                             {"patch", Json::array({{{"op", "append"}, {"path", "/content/0/text"}, {"value", " until the end"}}})}}}});
    ViewSession s(actions);
    ASSERT_TRUE(s.screen().wait_for_text("streaming until the end", 20s)) << s.screen().screen_text();
    const int live = s.row_starting("  streaming until the end");
    ASSERT_GE(live, 0) << s.screen().screen_text();
    // A rule of 99 or of 100 columns matches this prefix, so the row is found with or without a
    // scrollbar, and the check on rule(100) tells the two apart.
    const int rule_row = s.row_starting(rule(99));
    ASSERT_GE(rule_row, 0) << s.screen().screen_text();
    EXPECT_FALSE(s.screen().row_text(rule_row).starts_with(rule(100))) << "one column left for the scrollbar";
    EXPECT_EQ(s.screen().screen_text().find("prompt 0\n"), std::string::npos) << "the first prompts scrolled away";
}

}  // namespace
