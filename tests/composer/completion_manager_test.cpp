/*
 * Drives the composer's completion popup from the text at the cursor to the accepted entry. The
 * mode, text and cursor pick a context, that is a command, a skill or a path, and the matching
 * entries land in app.completion beside the highlight and the scroll. An edit goes through
 * input_changed, while refresh recomputes the list without counting as an edit. Paths come from a
 * file index, either at once or as a ranking that apply_ranking hands over later. The composer's
 * fields must be set before these calls, which work from them.
 */
#include "composer/completion_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include "event_loop/app.hpp"
#include "utils/file_index.hpp"
#include "utils/fuzzy.hpp"
#include "support/temp_tree.hpp"
#include "composer/chat_input.hpp"

namespace qarv::completion_manager {
namespace {

using chat_input::InputMode;
namespace ac = active_completion;
using utils::file_index::FileIndex;

// A workspace of a few files, indexed once for every case.
class Workspace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree = new test::TempTree();
        for (const char* f : {"src/main.c", "src/map.h", "src/my file.c", "src/it's.c", "docs/guide.md"})
            tree->add(f);
        ctx = new asio::io_context();
        index = std::make_shared<FileIndex>(FileIndex::start(ctx->get_executor(), tree->root(),
                                                             {"/bin/false", std::nullopt}));
        // The waiting coroutine counts as outstanding work, so run() does not return until the
        // index has published a version. Without it a test could ask for paths before the files
        // are known.
        asio::co_spawn(*ctx, index->version().changed(), asio::detached);
        ctx->run();
    }
    // The index goes first because it was given an executor of ctx and the tree's root. Each
    // test's app, with its own pointer to the index, is already gone by then.
    static void TearDownTestSuite() {
        index.reset();
        delete ctx;
        delete tree;
    }

    void SetUp() override {
        // The index is shared, so a test may drop this pointer without harm to the others. The
        // skills below are not in alphabetical order, which lets a test tell list order from
        // sorting.
        app.file_index = index;
        app.skills = {{"review", "Review the changes"}, {"release-notes", "Write release notes"},
                      {"deploy", "Deploy the service"}};
    }

    // Sets the composer and refreshes as an edit does.
    void type(std::string text, InputMode mode = InputMode::Prompt, std::optional<std::size_t> cursor = {}) {
        app.composer->mode = mode;
        app.composer->text = std::move(text);
        // Measured on the composer's string, as the parameter has just been moved from.
        app.composer->cursor = cursor.value_or(app.composer->text.size());
        input_changed(app);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& e : app.completion.entries) out.push_back(e.label);
        return out;
    }

    // RankedOffTheLoop inherits the suite hooks and runs as a suite of its own, so these are
    // filled anew for it.
    static inline test::TempTree* tree = nullptr;
    static inline asio::io_context* ctx = nullptr;
    static inline std::shared_ptr<FileIndex> index;
    app::App app;
};

TEST_F(Workspace, ContextAtTheCursor) {
    struct Case {
        const char* text;
        InputMode mode;
        std::optional<std::size_t> cursor;
        std::optional<ActiveCompletion> expected;
    };
    // Ranges are byte offsets from the trigger character to the cursor, end excluded. In "please
    // /rev" the slash is at 7 and the cursor at 11, giving Skill{7, 11}; with the cursor at 11,
    // "look at @src/ma" yields only {8, 11}. Command{true} goes with a slash in the text,
    // Command{false} with Command mode, where none is typed. A skill is looked for at the start of
    // a word, while "me@host" shows that "@" may stand inside one. Shell mode offers paths but no
    // skills.
    const Case cases[] = {
        {"/", InputMode::Prompt, {}, ac::Command{true}},
        {"", InputMode::Prompt, {}, std::nullopt},
        {"/rev", InputMode::Prompt, {}, ac::Command{true}},
        {"/rename title", InputMode::Prompt, {}, std::nullopt},  // an argument: no completion at all
        {"/look @src", InputMode::Prompt, {}, std::nullopt},     // no paths inside a command line
        {"please /rev", InputMode::Prompt, {}, ac::Skill{7, 11}},
        {"please /rev", InputMode::Command, {}, ac::Skill{7, 11}},
        {"please /rev", InputMode::Shell, {}, std::nullopt},
        {"please\t/rev", InputMode::Prompt, {}, ac::Skill{7, 11}},
        {"please\xE3\x80\x80/rev", InputMode::Prompt, {}, ac::Skill{9, 13}},  // U+3000 ends a word
        {"please /", InputMode::Prompt, {}, ac::Skill{7, 8}},
        {"please ", InputMode::Prompt, {}, std::nullopt},
        {"", InputMode::Command, {}, ac::Command{false}},
        {"he", InputMode::Command, {}, ac::Command{false}},
        {"he lp", InputMode::Command, {}, std::nullopt},
        {"look at @src/ma", InputMode::Prompt, {}, ac::Path{8, 15}},
        {"look at @src/ma", InputMode::Prompt, 11, ac::Path{8, 11}},
        {"@a b", InputMode::Prompt, {}, std::nullopt},
        {"@a\tb", InputMode::Prompt, {}, ac::Path{0, 4}},  // only a space ends the mention
        {"@one @two", InputMode::Prompt, {}, ac::Path{5, 9}},
        {"me@host", InputMode::Prompt, {}, ac::Path{2, 7}},
        {"ls @src", InputMode::Shell, {}, ac::Path{3, 7}},
        {"/@src", InputMode::Teleport, {}, ac::Path{1, 5}},
        {"no mention", InputMode::Prompt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        app.composer->mode = c.mode;
        app.composer->text = c.text;
        app.composer->cursor = c.cursor.value_or(app.composer->text.size());
        EXPECT_EQ(active(app), c.expected) << c.text << " mode " << static_cast<int>(c.mode);
    }
}

TEST_F(Workspace, NothingAtTheEndOfACompletedMention) {
    type("look at @src/ma");
    ASSERT_FALSE(app.completion.entries.empty());
    ASSERT_TRUE(accept(app));
    ASSERT_EQ(app.composer->text, "look at @src/main.c ");
    app.composer->text.pop_back();  // the trailing space deleted
    app.composer->cursor = app.composer->text.size();
    input_changed(app);
    // The text still ends in an "@" word, which would otherwise be a path context. What differs is
    // the mention that accept recorded, with the cursor right at its end.
    EXPECT_EQ(active(app), std::nullopt);
    EXPECT_TRUE(app.completion.entries.empty());
}

TEST_F(Workspace, EmptyQueryStartsWithHelpThenConfigThenAlphabetical) {
    for (auto mode : {InputMode::Prompt, InputMode::Command}) {
        // Command mode needs no slash, so the empty query is "/" in one mode and "" in the other.
        type(mode == InputMode::Prompt ? "/" : "", mode);
        const auto& entries = app.completion.entries;
        ASSERT_GE(entries.size(), 3u);
        EXPECT_EQ(entries[0].label, "/help");
        EXPECT_EQ(entries[1].label, "/config");
        // Sorting is checked from the third entry on, as the first two places are fixed. The size
        // assertion above keeps begin() + 2 in range.
        EXPECT_TRUE(std::is_sorted(entries.begin() + 2, entries.end(), [](const auto& a, const auto& b) {
            return std::tie(a.label, a.description) < std::tie(b.label, b.description);
        }));
        // Every "/" alias and every skill is offered.
        const auto all = labels();
        for (const char* l : {"/new", "/continue", "/connectors", "/review", "/deploy"})
            EXPECT_NE(std::find(all.begin(), all.end(), l), all.end()) << l;
        EXPECT_EQ(std::find(all.begin(), all.end(), ":q"), all.end());
    }
}

TEST_F(Workspace, CommandsRankByScoreWithTheTwoBoostsAndStableTies) {
    for (const char* query : {"e", "co", "re", "h", "ig"}) {
        type(std::string("/") + query);
        const auto& entries = app.completion.entries;
        ASSERT_FALSE(entries.empty()) << query;
        // Rebuilds the rank the manager should have used: the fuzzy score of the label without its
        // slash, plus the boost. Dereferencing the score relies on rejected commands having been
        // left out of the list.
        auto total = [&](const CompletionEntry& e) {
            return *utils::fuzzy::score(query, utils::fuzzy::to_lower(e.label.substr(1))) + boost(e.label);
        };
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const auto &a = entries[i - 1], &b = entries[i];
            EXPECT_GE(total(a), total(b)) << query << ": " << a.label << " before " << b.label;
            if (total(a) == total(b)) {
                // The comparison is strict, so two entries with the same label and description
                // would fail here too.
                EXPECT_LT(std::tie(a.label, a.description), std::tie(b.label, b.description)) << query;
            }
        }
        // Nothing that the scorer rejects is offered.
        for (const auto& e : entries) EXPECT_TRUE(utils::fuzzy::score(query, e.label.substr(1))) << e.label;
    }
    EXPECT_EQ(boost("/help"), 40);
    EXPECT_EQ(boost("/config"), 20);
    EXPECT_EQ(boost("/model"), 0);
    // "/help" outranks a command that the scorer alone puts ahead of it.
    const auto raw = [](const char* key) { return *utils::fuzzy::score("e", key); };
    type("/e");
    const auto all = labels();
    const auto pos = [&](const char* l) { return std::find(all.begin(), all.end(), l) - all.begin(); };
    // The boost decides the order only while the scorer puts "exit" ahead of "help" by less than
    // 40 points. Outside that window the check would say nothing about the boost, so it is
    // skipped.
    if (raw("exit") > raw("help") && raw("exit") < raw("help") + 40) {
        EXPECT_LT(pos("/help"), pos("/exit"));
    }
    // Upper-case typing searches lower-cased.
    type("/HEL");
    ASSERT_FALSE(app.completion.entries.empty());
    EXPECT_EQ(app.completion.entries[0].label, "/help");
}

TEST_F(Workspace, SkillsInsideAPromptNotCommands) {
    type("please /rev");
    EXPECT_EQ(labels(), (std::vector<std::string>{"/review"}));
    EXPECT_EQ(app.completion.entries[0].description, "Review the changes");
    // Ties keep the skill list's order; rejected skills are dropped.
    type("please /");
    // An empty query favours no skill, so they come out in the order in which SetUp lists them.
    EXPECT_EQ(labels(), (std::vector<std::string>{"/review", "/release-notes", "/deploy"}));
    type("please /RE");
    // "deploy" has no "r", so the query cannot match it in either case.
    for (const auto& l : labels()) EXPECT_NE(l, "/deploy");
    type("please /zzz");
    EXPECT_TRUE(app.completion.entries.empty());
}

TEST_F(Workspace, PathsFromTheIndex) {
    type("look at @src/ma");
    const auto found = labels();
    EXPECT_FALSE(found.empty());
    EXPECT_NE(std::find(found.begin(), found.end(), "@src/main.c"), found.end());
    EXPECT_LE(found.size(), 100u);
    for (const auto& e : app.completion.entries) EXPECT_TRUE(e.description.empty());
    // A backslash is searched as a slash.
    type("look at @src\\ma");
    EXPECT_EQ(labels(), found);
    type("@a b");
    EXPECT_TRUE(app.completion.entries.empty());
    // Without an index there is nothing to offer, and nothing fails.
    app.file_index.reset();
    type("look at @src/ma");
    EXPECT_TRUE(app.completion.entries.empty());
}

// Accept and Tab, from a composer with the highlight on one entry.
TEST_F(Workspace, AcceptAndTab) {
    struct Case {
        const char* text;
        InputMode mode;
        CompletionEntry entry;
        bool tab;
        const char* expected;
        std::size_t cursor;
        std::optional<std::pair<std::size_t, std::size_t>> mention;
    };
    // For a command, Tab adds a space and accept does not. Files and skills get one either way,
    // but a bare directory does not, so that typing can go on inside it. A path with a space is
    // put in single quotes, or in double quotes if it holds an apostrophe. A mention span leaves
    // out the added space: "@src/main.c" starts at 4 and is 11 bytes long, giving {4, 15} with the
    // cursor at 16. The " now" case ends up with two spaces because text after the cursor is kept
    // as it is.
    const Case cases[] = {
        {"/he", InputMode::Prompt, {"/help", "h"}, false, "/help", 5, {}},
        {"/he", InputMode::Prompt, {"/help", "h"}, true, "/help ", 6, {}},
        {"he", InputMode::Command, {"/help", "h"}, false, "help", 4, {}},
        {"he", InputMode::Command, {"/help", "h"}, true, "help ", 5, {}},
        {"/", InputMode::Prompt, {"/help", "h"}, true, "/help ", 6, {}},
        {"see @sr", InputMode::Prompt, {"@src/", ""}, false, "see @src/", 9, std::pair{4ul, 9ul}},
        {"see @sr", InputMode::Prompt, {"@src/", ""}, true, "see @src/", 9, std::pair{4ul, 9ul}},
        {"see @src/ma now", InputMode::Prompt, {"@src/main.c", ""}, false, "see @src/main.c  now", 16,
         std::pair{4ul, 15ul}},
        {"see @src/my", InputMode::Prompt, {"@src/my file.c", ""}, false, "see @'src/my file.c' ", 21,
         std::pair{4ul, 20ul}},
        {"see @src/it", InputMode::Prompt, {"@src/it's.c", ""}, false, "see @\"src/it's.c\" ", 18,
         std::pair{4ul, 17ul}},
        {"see @my", InputMode::Prompt, {"@my dir/", ""}, false, "see @'my dir/' ", 15, std::pair{4ul, 14ul}},
        {"please /rev", InputMode::Prompt, {"/review", "r"}, true, "please /review ", 15, std::pair{7ul, 14ul}},
    };
    for (const auto& c : cases) {
        // One composer serves every case, so spans recorded by the previous one have to go first.
        app.composer->mentions.clear();
        app.composer->mode = c.mode;
        app.composer->text = c.text;
        // The case ending in " now" puts the cursor four bytes before the end, right after
        // "@src/ma".
        app.composer->cursor = c.mode == InputMode::Prompt && std::string_view(c.text).ends_with(" now")
                                  ? app.composer->text.size() - 4
                                  : app.composer->text.size();
        // Set beforehand so that the check below can see it being cleared.
        app.composer->selection_anchor = 0;
        app.completion = {};
        // "/other" stands first with the highlight on the second entry, so code that took the
        // first one regardless would fail. Entries are put in by hand, which means a path such as
        // "@my dir/" need not exist in the workspace.
        app.completion.entries = {{"/other", ""}, c.entry};
        app.completion.selected = 1;
        EXPECT_TRUE(c.tab ? tab(app) : accept(app)) << c.text;
        EXPECT_EQ(app.composer->text, c.expected) << c.text;
        EXPECT_EQ(app.composer->cursor, c.cursor) << c.text;
        EXPECT_FALSE(app.composer->selection_anchor) << c.text;
        EXPECT_TRUE(app.completion.entries.empty());
        EXPECT_TRUE(app.completion.suppressed);
        EXPECT_EQ(app.completion.selected, 0u);
        std::optional<std::pair<std::size_t, std::size_t>> got;
        // Keeps the last span; the clearing above leaves room for just the one this case records.
        for (const auto& m : app.composer->mentions.spans_for(app.composer->text)) got = std::pair{m.start, m.end};
        EXPECT_EQ(got, c.mention) << c.text;
    }
}

TEST_F(Workspace, NothingToAccept) {
    type("/he");
    app.completion.selected = app.completion.entries.size();  // past the end
    // The highlight has to be checked against the list before it is used as an index. False means
    // that nothing was taken and the text stays as it was.
    EXPECT_FALSE(accept(app));
    EXPECT_EQ(app.composer->text, "/he");
    // An entry left over while the text has no context changes nothing.
    app.completion = {};
    app.completion.entries = {{"/help", ""}};
    app.composer->text = "plain words";
    app.composer->cursor = app.composer->text.size();
    EXPECT_FALSE(tab(app));
    EXPECT_EQ(app.composer->text, "plain words");
    app.completion.entries.clear();
    EXPECT_FALSE(accept(app));
}

TEST_F(Workspace, AcceptedDirectoryCompletesInside) {
    type("see @sr");
    // Replaces whatever the index offered, so the directory is sure to be the highlighted entry.
    app.completion.entries = {{"@src/", ""}};
    app.completion.selected = 0;
    ASSERT_TRUE(accept(app));
    ASSERT_EQ(app.composer->text, "see @src/");
    // accept closed the popup and recorded "@src/" as a mention. The edit has to lift the first,
    // and the second must not block completion once the cursor stands beyond its end.
    type("see @src/ma");  // typing on inside the directory
    const auto found = labels();
    ASSERT_FALSE(found.empty());
    for (const auto& l : found) EXPECT_TRUE(l.starts_with("@src/")) << l;
}

TEST_F(Workspace, DismissHoldsThePopupClosedUntilTheNextEdit) {
    type("/");
    ASSERT_FALSE(app.completion.entries.empty());
    app.completion.selected = 3;
    EXPECT_TRUE(dismiss(app));
    EXPECT_TRUE(app.completion.entries.empty());
    // dismiss empties the list but leaves the highlight at 3, so `selected` can point past the
    // entries; accept must allow for that.
    EXPECT_EQ(app.completion.selected, 3u);
    // With nothing open there is nothing to dismiss, and the result tells the two cases apart.
    EXPECT_FALSE(dismiss(app));
    app.composer->cursor = 0;  // a cursor move refreshes, but stays closed
    refresh(app);
    EXPECT_TRUE(app.completion.entries.empty());
    type("/h");
    EXPECT_FALSE(app.completion.entries.empty());
    EXPECT_EQ(app.completion.selected, 0u);
}

TEST_F(Workspace, RecallOpensNothing) {
    type("/");
    app.completion.selected = 2;
    app.completion.scroll = 1;
    app.completion.navigated = true;
    // Unlike dismiss, this also puts the highlight, scroll and navigated flag back to their start.
    // The text is still "/", so the refresh below would fill the list again if the popup were not
    // held closed.
    reset_for_recall(app.completion);
    EXPECT_TRUE(app.completion.entries.empty());
    EXPECT_EQ(app.completion.selected, 0u);
    EXPECT_EQ(app.completion.scroll, 0u);
    EXPECT_FALSE(app.completion.navigated);
    refresh(app);
    EXPECT_TRUE(app.completion.entries.empty());
}

TEST_F(Workspace, AnUnchangedListKeepsTheHighlightAChangedOneResetsIt) {
    type("/");
    ASSERT_GT(app.completion.entries.size(), 5u);
    app.completion.selected = 5;
    app.completion.scroll = 2;
    app.completion.navigated = true;
    refresh(app);  // same text: the same list
    EXPECT_EQ(app.completion.selected, 5u);
    EXPECT_EQ(app.completion.scroll, 2u);
    EXPECT_TRUE(app.completion.navigated);
    // The text is set directly and followed by refresh, not input_changed, so the reset below
    // comes from the changed list and not from an edit.
    app.composer->text = "/c";
    app.composer->cursor = 2;
    refresh(app);
    EXPECT_EQ(app.completion.selected, 0u);
    EXPECT_EQ(app.completion.scroll, 0u);
    EXPECT_FALSE(app.completion.navigated);
    // A change of a description alone is a change.
    app.skills.push_back({"zeta", "one"});
    type("please /zeta");
    // Alters the list on show while its source stays the same. The refresh then builds an entry
    // with the same label but the description "one", and that difference must be enough to reset
    // the highlight.
    app.completion.entries[0].description = "other";
    app.completion.selected = 5;
    refresh(app);
    EXPECT_EQ(app.completion.selected, 0u);
}

TEST_F(Workspace, MentionAndFileQueries) {
    type("please /rev");
    // A skill counts as a mention but not as a file; a path counts as both, and a command as
    // neither.
    EXPECT_TRUE(active_is_mention(app));
    EXPECT_FALSE(active_is_file(app));
    type("see @src");
    EXPECT_TRUE(active_is_mention(app));
    EXPECT_TRUE(active_is_file(app));
    type("/help");
    EXPECT_FALSE(active_is_mention(app));
    EXPECT_FALSE(active_is_file(app));
}

// The same workspace with every ranking done off the loop, as a large index's.
class RankedOffTheLoop : public Workspace {
protected:
    void SetUp() override {
        Workspace::SetUp();
        // This index works beside the one from the base fixture, which goes on answering in place
        // and supplies the expected paths. The trailing 0 is what sends even this small tree's
        // rankings off the loop.
        offloop = std::make_shared<FileIndex>(FileIndex::start(ctx->get_executor(), tree->root(),
                                                               {"/bin/false", std::nullopt, 0}));
        asio::co_spawn(*ctx, offloop->version().changed(), asio::detached);
        // An io_context that has run out of work stays stopped, and without restart() the next
        // run() would return at once with the new index still unfilled.
        ctx->restart();
        ctx->run();
        app.file_index = offloop;
    }
    // The next ranking the index publishes (waits for it, 20 s at most).
    std::optional<utils::file_index::Ranking> next_ranking() {
        // Polls instead of running ctx, because the ranking is done away from the loop. Taking the
        // value marks it as seen, so the following call waits for a newer one. On a timeout the
        // result is empty, which lets the caller fail instead of hanging.
        auto& rankings = offloop->rankings();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!rankings.has_changed()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return rankings.borrow_and_update();
    }
    // Asks the in-place index for at most 100 paths, the same limit that the popup keeps.
    std::vector<std::string> in_place(std::string_view query) const { return index->matching(query, 100); }

    std::shared_ptr<FileIndex> offloop;
};

TEST_F(RankedOffTheLoop, ThePathsComeWhenTheRankingIsDone) {
    type("look at @src/ma");
    EXPECT_TRUE(ranking_pending(app));
    EXPECT_TRUE(app.completion.entries.empty());  // nothing shown yet, and typing went on
    auto ranking = next_ranking();
    ASSERT_TRUE(ranking);
    // The query is the text after the "@", without the sign itself.
    EXPECT_EQ(ranking->query, "src/ma");
    // A finished ranking changes nothing on screen until it is handed over here. The serial says
    // which request it answers.
    apply_ranking(app, ranking->serial, std::move(ranking->mentions));
    EXPECT_FALSE(ranking_pending(app));
    EXPECT_EQ(labels(), in_place("src/ma"));
    // The same query again (a cursor move, a redraw) is not ranked again.
    refresh(app);
    EXPECT_FALSE(ranking_pending(app));
    EXPECT_EQ(labels(), in_place("src/ma"));
    // A new query keeps the paths shown until its own ranking is done.
    type("look at @docs");
    EXPECT_TRUE(ranking_pending(app));
    EXPECT_EQ(labels(), in_place("src/ma"));
    ranking = next_ranking();
    ASSERT_TRUE(ranking);
    apply_ranking(app, ranking->serial, std::move(ranking->mentions));
    EXPECT_EQ(labels(), in_place("docs"));
}

TEST_F(RankedOffTheLoop, AnAnswerToAnOlderQueryIsDropped) {
    type("look at @src/ma");
    // Read before the next edit, as typing "@guide" makes a new request and last_request() then
    // returns that one's serial.
    const std::uint64_t older = offloop->last_request();
    type("look at @guide");
    // The path is a valid one, so only the outdated serial can be the reason for refusing it. The
    // newer request must stay pending.
    apply_ranking(app, older, {"@src/main.c"});
    EXPECT_TRUE(ranking_pending(app));
    EXPECT_TRUE(app.completion.entries.empty());
    // The answer to the query typed last is the one shown (the older ranking
    // may have been stopped or may have finished first).
    while (auto ranking = next_ranking()) {
        // An older answer may arrive first and is applied too, to no effect. The loop ends with
        // the newest one or, if none comes in time, with an empty result, and the check after it
        // then fails.
        const bool newest = ranking->serial == offloop->last_request();
        apply_ranking(app, ranking->serial, std::move(ranking->mentions));
        if (newest) break;
    }
    EXPECT_FALSE(ranking_pending(app));
    EXPECT_EQ(labels(), in_place("guide"));
    // Leaving the mention forgets the ranking under way.
    type("look at @src/ma");
    type("look at");
    EXPECT_FALSE(ranking_pending(app));
}

TEST_F(RankedOffTheLoop, AcceptTakesTheBestPathForTheQueryAsTyped) {
    type("look at @src/ma");
    // Leaves a finished answer to "src/ma" lying unapplied, which accept must not mistake for an
    // answer to "gui".
    ASSERT_TRUE(next_ranking());  // finished, but not applied yet
    type("look at @gui");
    ASSERT_TRUE(ranking_pending(app));
    // The list is still empty, and an empty list normally makes accept return false. It succeeds
    // here because a path is found for the query still pending, and that request is then dropped
    // so that it cannot reopen the popup.
    ASSERT_TRUE(accept(app));
    EXPECT_EQ(app.composer->text, "look at @docs/guide.md ");
    EXPECT_FALSE(ranking_pending(app));
}

TEST(CompletionSync, RefreshesOnlyOnANewVersionWhileTheSenderLives) {
    asio::io_context ctx;
    auto [tx, rx] = rt::watch<std::uint64_t>(ctx.get_executor(), 0);
    app::App app;
    // The composer is set without input_changed, so the list is empty until sync_files refreshes
    // it. This app has no file index; the entries that appear are commands.
    app.composer->text = "/";
    app.composer->cursor = 1;
    sync_files(app, rx);  // nothing new
    EXPECT_TRUE(app.completion.entries.empty());
    tx.send(1);
    sync_files(app, rx);
    EXPECT_FALSE(app.completion.entries.empty());
    // Emptied by hand so that an unwanted refresh would show up as new entries.
    app.completion.entries.clear();
    sync_files(app, rx);  // seen already
    EXPECT_TRUE(app.completion.entries.empty());
    // Version 2 is still unseen when the block below destroys the sender. A new version alone is
    // therefore not enough: once the sender is gone, sync_files leaves the list as it is.
    tx.send(2);
    { auto gone = std::move(tx); }
    sync_files(app, rx);
    EXPECT_TRUE(app.completion.entries.empty());
}

TEST(CompletionStart, SkillMentionStart) {
    // The result is the byte just after the last whitespace before the cursor, or 0 if there is
    // none. Whitespace behind the cursor does not count: "a b" at 1 gives 0. U+00A0 takes two
    // bytes, so the word after "a" starts at 3, and a cursor of 9 in a three-byte text is treated
    // as 3.
    EXPECT_EQ(skill_mention_start("", 0), 0u);
    EXPECT_EQ(skill_mention_start("abc", 3), 0u);
    EXPECT_EQ(skill_mention_start("a b", 3), 2u);
    EXPECT_EQ(skill_mention_start("a b", 1), 0u);
    EXPECT_EQ(skill_mention_start("a\n\nb", 4), 3u);
    EXPECT_EQ(skill_mention_start("a\xC2\xA0" "b", 4), 3u);  // U+00A0
    EXPECT_EQ(skill_mention_start("ab ", 9), 3u);            // a cursor past the end
}

}  // namespace
}  // namespace qarv::completion_manager
