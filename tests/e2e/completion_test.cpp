// Completion in the real composer: a lone "/" lists the commands with /help
// and /config first and Tab completes the highlighted one; "@" plus part of a
// workspace path lists the matching files and Enter inserts the mention
// without sending anything.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "e2e/harness/qarv_session.hpp"

namespace {

using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The first row above the composer whose text inside the popup's frame starts
// with `label` followed by a blank or the frame.
std::optional<int> popup_row(const qarv::test::PtyScreen& screen, int below, const std::string& label) {
    const std::string frame = "│";
    for (int r = 0; r < below; ++r) {
        const std::string row = screen.row_text(r);
        std::string_view rest = row;
        if (!rest.starts_with(frame)) continue;
        rest.remove_prefix(frame.size());
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (rest.starts_with(label) && (rest.size() == label.size() || rest[label.size()] == ' ')) return r;
    }
    return std::nullopt;
}

TEST(CompletionE2e, SlashListsHelpThenConfigAndTabCompletesIt) {
    QarvSession run("{}");
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();

    screen.send("/");
    std::optional<int> help, config;
    ASSERT_TRUE(screen.wait_until([&] {
        const auto composer = run.composer_row_index();
        if (!composer) return false;
        help = popup_row(screen, *composer, "/help");
        config = popup_row(screen, *composer, "/config");
        return help && config;
    })) << screen.screen_text();
    EXPECT_EQ(*config, *help + 1) << screen.screen_text();

    screen.send("\t");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "/ help"; })) << screen.screen_text();
    // The space after the name is there: the caret stands past it.
    EXPECT_TRUE(run.wait_caret_after("/ help ")) << screen.screen_text();
    EXPECT_FALSE(popup_row(screen, *run.composer_row_index(), "/config")) << "the popup closes on Tab\n"
                                                                         << screen.screen_text();
}

TEST(CompletionE2e, PathMentionListsTheFileAndEnterInsertsItWithoutSending) {
    QarvSession run("{}", {{"src/main.c", "int main(void) { return 0; }\n"}, {"docs/readme.txt", "hello\n"}});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();

    screen.send("@src/ma");
    ASSERT_TRUE(screen.wait_until([&] {
        const auto composer = run.composer_row_index();
        return run.composer_row() == "> @src/ma" && popup_row(screen, *composer, "src/main.c");
    })) << screen.screen_text();
    EXPECT_FALSE(popup_row(screen, *run.composer_row_index(), "docs/readme.txt")) << screen.screen_text();

    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> @src/main.c"; })) << screen.screen_text();
    EXPECT_TRUE(run.wait_caret_after("> @src/main.c ")) << screen.screen_text();
    // Enter took the entry; the line stays in the composer and nothing went out.
    screen.pump(1000ms);
    EXPECT_EQ(run.composer_row(), "> @src/main.c");
    EXPECT_FALSE(run.prompt_sent()) << run.record_text();
}

}  // namespace
