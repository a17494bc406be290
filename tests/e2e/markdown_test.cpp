// An assistant answer streamed in as markdown on the real screen: heading,
// nested list, table and link come out drawn, and fenced code is coloured by
// its language (python, python3 and golang) while an unknown language stays
// plain.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::PtyScreen;

Json notify(const char* method, Json params) {
    return Json{{"type", "notify"}, {"method", method}, {"params", std::move(params)}};
}

// An assistant entry added once the session is ready, its text then appended
// in the given pieces.
Json streamed_answer(const std::vector<std::string>& pieces) {
    Json actions = Json::array({Json{{"type", "wait"}, {"ms", 1000}},
                                notify("history/entryAdded",
                                       Json{{"sessionId", "replay-session-1"},
                                            {"entry", Json{{"id", "a1"},
                                                           {"type", "message"},
                                                           {"role", "assistant"},
                                                           {"content", Json::array({Json{{"type", "text"}, {"text", ""}}})},
                                                           {"generationStatus", "in_progress"}}}})});
    for (const auto& piece : pieces)
        actions.push_back(notify("history/entryUpdated",
                                 Json{{"sessionId", "replay-session-1"},
                                      {"entryId", "a1"},
                                      {"patch", Json::array({Json{{"op", "append"},
                                                                  {"path", "/content/0/text"},
                                                                  {"value", piece}}})}}));
    actions.push_back(notify("history/entryUpdated",
                             Json{{"sessionId", "replay-session-1"},
                                  {"entryId", "a1"},
                                  {"patch", Json::array({Json{{"op", "replace"},
                                                              {"path", "/generationStatus"},
                                                              {"value", "completed"}}})}}));
    return Json{{"events", Json::array({Json{{"on", "request"},
                                             {"method", "config/read"},
                                             {"when", "afterReply"},
                                             {"actions", std::move(actions)}}})}};
}

class MarkdownSession {
public:
    explicit MarkdownSession(const Json& fixture)
        : session_({.fixture = fixture.dump(), .rows = 40}), screen_(session_.screen()) {}
    PtyScreen& screen() { return screen_; }

    // The cell where `text` starts on screen.
    std::optional<std::pair<int, int>> find(std::string_view text) const { return screen_.find_text(text); }
    qarv::test::ScreenCell cell_of(std::string_view text) const {
        auto at = find(text);
        return at ? screen_.cell(at->first, at->second) : qarv::test::ScreenCell{};
    }

private:
    qarv::test::QarvSession session_;
    PtyScreen& screen_;
};

bool plain_like(const qarv::test::ScreenCell& a, const qarv::test::ScreenCell& b) {
    return a.fg == b.fg && a.bold == b.bold && a.italic == b.italic;
}

TEST(MarkdownOnScreen, StreamedAnswerIsDrawnAndItsFencesColouredByLanguage) {
    const std::string answer =
        "# Plan heading\n\n"
        "- outer item\n  - inner item\n\n"
        "| name | size |\n|------|------|\n| alpha | 12 |\n\n"
        "See [the docs](https://example.com/docs).\n\n"
        "```python\ndef first():\n    return 42\n```\n\n"
        "```python3\ndef second():\n    pass\n```\n\n"
        "```golang\nfunc third() {}\n```\n\n"
        "```nosuchlang\ndef plainword\n```\n";
    // Pieces that cut through a fence and a table row, as a live stream does.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < answer.size(); at += 7) pieces.push_back(answer.substr(at, 7));
    MarkdownSession s(streamed_answer(pieces));
    auto& screen = s.screen();

    ASSERT_TRUE(screen.wait_for_text("plainword", 20s)) << screen.screen_text();
    // A fence is drawn plain until its grammar has compiled, then coloured.
    const auto plain = [&] { return s.cell_of("def plainword"); };
    ASSERT_TRUE(screen.wait_until(
        [&] {
            return !plain_like(s.cell_of("def first"), plain()) && !plain_like(s.cell_of("func third"), plain());
        },
        20s))
        << screen.screen_text();
    const std::string text = screen.screen_text();
    EXPECT_NE(text.find("Plan heading"), std::string::npos) << text;
    EXPECT_EQ(text.find("# Plan"), std::string::npos) << text;
    EXPECT_NE(text.find("inner item"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha"), std::string::npos) << text;
    EXPECT_EQ(text.find("|------|"), std::string::npos) << "the table is drawn, not shown as source\n" << text;
    EXPECT_NE(text.find("the docs"), std::string::npos) << text;
    EXPECT_EQ(text.find("```"), std::string::npos) << text;

    for (const char* keyword : {"def first", "def second", "func third"}) {
        ASSERT_TRUE(s.find(keyword)) << keyword << "\n" << text;
        EXPECT_FALSE(plain_like(s.cell_of(keyword), plain())) << keyword << " is drawn like plain code";
    }
    // Inside one fence the keyword and the name differ; the unknown fence is uniform.
    EXPECT_FALSE(plain_like(s.cell_of("def first"), s.cell_of("first()")));
    EXPECT_TRUE(plain_like(s.cell_of("def plainword"), s.cell_of("plainword")));
}

// On the ANSI dark theme the highlighter's colours are the terminal's own:
// keywords bold magenta, numbers yellow, comments italic (and dim, which the
// screen model does not keep), double-quoted Go strings green.
TEST(MarkdownOnScreen, FencesTakeTheAnsiDarkPalette) {
    Json fixture = streamed_answer({"```python\ndef first():\n    return 42  # note one\n```\n\n"
                                    "```python3\ndef second():\n    return 7  # note two\n```\n\n"
                                    "```golang\nvar s = \"hello go\"\n```\n\n"
                                    "```nosuchlang\ndef plainword 99\n```\n"});
    Json config{{"activeModel", Json{{"displayName", "Replay agent"}, {"thinking", "off"}}}, {"theme", "ansi-dark"}};
    Json runtime{{"ready", true}, {"runtime", Json{{"config", std::move(config)}, {"agents", Json::array()}}}};
    fixture["replies"] = Json::array({Json{{"method", "runtime/read"}, {"result", std::move(runtime)}}});
    MarkdownSession s(fixture);
    auto& screen = s.screen();
    ASSERT_TRUE(screen.wait_for_text("plainword", 20s)) << screen.screen_text();
    const auto indexed = [](std::uint8_t index) {
        return qarv::test::ScreenColor{qarv::test::ScreenColor::Kind::Indexed, index};
    };
    // Each fence is coloured once its grammar has compiled.
    ASSERT_TRUE(screen.wait_until([&] { return s.cell_of("def first").bold && s.cell_of("\"hello go\"").fg == indexed(2); },
                                  20s))
        << screen.screen_text();
    for (const char* keyword : {"def first", "def second"}) {
        const auto cell = s.cell_of(keyword);
        EXPECT_TRUE(cell.bold) << keyword;
        EXPECT_EQ(cell.fg, indexed(5)) << keyword;
    }
    EXPECT_EQ(s.cell_of("42").fg, indexed(3));
    EXPECT_EQ(s.cell_of("7  #").fg, indexed(3));
    EXPECT_TRUE(s.cell_of("# note one").italic);
    EXPECT_TRUE(s.cell_of("# note two").italic);
    EXPECT_EQ(s.cell_of("\"hello go\"").fg, indexed(2));
    const auto plain = s.cell_of("def plainword");
    EXPECT_FALSE(plain.bold);
    EXPECT_NE(plain.fg, indexed(5));
    EXPECT_TRUE(plain_like(plain, s.cell_of("99")));
}

}  // namespace
