/*
 * Starts real indexes over temporary directory trees, changes the trees on disk and compares the
 * published path map, where true marks a directory, with a hand-written one. The index updates in
 * the background, so the tests read it through wait_for, which alternates between taking a
 * snapshot and running the test's event loop until the next version change. Whether git or the
 * directory walk made a listing shows in the result: an empty directory appears only in the
 * walk's. Where a test has both, Loop is declared before the index and therefore outlives it.
 */
#include "utils/file_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/loop.hpp"
#include "support/temp_tree.hpp"

namespace {

using qarv::test::TempTree;
using qarv::utils::file_index::FileIndex;
using qarv::utils::file_index::Options;
using qarv::utils::file_index::PathMap;
namespace fs = std::filesystem;

// The event loop of a test: the index's version wake-ups run here.
struct Loop {
    asio::io_context ctx;
    asio::any_io_executor ex() { return ctx.get_executor(); }
};

// Waits (through the version watch) until the index satisfies `pred`; gives
// up after a generous time and returns what the index holds then.
PathMap wait_for(Loop& loop, FileIndex& index, const std::function<bool(const PathMap&)>& pred) {
    // A full copy, so that the predicate and the caller work on a snapshot that later updates
    // cannot change.
    auto copy = [&] { return index.read([](const PathMap& m) { return m; }); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct Wait {
        bool done = false;
        bool open = true;
    };
    while (true) {
        PathMap now = copy();
        if (pred(now) || std::chrono::steady_clock::now() > deadline) return now;
        // Shared with the coroutine, which can still be suspended when the deadline ends this
        // round and the locals go out of scope.
        auto wait = std::make_shared<Wait>();
        asio::co_spawn(
            loop.ctx,
            [wait, &index]() -> asio::awaitable<void> {
                wait->open = co_await index.version().changed();
                wait->done = true;
            },
            asio::detached);
        while (!wait->done && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work stays stopped, and run_for would return at once
            // without restart. The one-second slices let the loop look at the deadline.
            loop.ctx.restart();
            loop.ctx.run_for(std::chrono::seconds(1));
        }
        if (wait->done && !wait->open) return copy();  // the index thread is gone
    }
}

PathMap wait_for_equal(Loop& loop, FileIndex& index, const PathMap& expected) {
    return wait_for(loop, index, [&](const PathMap& m) { return m == expected; });
}

// A git stand-in that fails while the file `fail` next to it exists, and
// otherwise runs the real git.
std::string switchable_git(const TempTree& tools) {
    // The check for the file runs at each call, so a test can make git fail in the middle of its
    // run by adding the file.
    tools.add("git", "#!/bin/sh\n[ -e \"" + (tools.root() / "fail").string() + "\" ] && exit 1\nexec git \"$@\"\n");
    fs::permissions(tools.root() / "git", fs::perms::owner_all);
    return (tools.root() / "git").string();
}

// The repository used by the git-mode cases.
void make_repo(const TempTree& t) {
    t.git_init();
    t.add(".gitignore", "ignored.txt\n");
    t.add("src/tracked.c");
    t.add("gone.c");
    t.add("real/f");
    fs::create_directory_symlink("real", t.root() / "link");
    // The commit comes before the last files are added, which leaves those untracked, and gone.c
    // is deleted after it, so git still tracks a file that is not on disk.
    t.sh("git add -A && git commit -qm init && rm gone.c");
    t.add("untracked.txt");
    t.add("ignored.txt");
    t.add("empty/");
    t.add(".env");
}

TEST(FileIndex, ListsAGitCheckoutFromGit) {
    Loop loop;
    TempTree t;
    make_repo(t);
    FileIndex index = FileIndex::start(loop.ex(), t.root());
    // The directories real and src are listed although git reports files only. gone.c is left out
    // because it no longer exists, ignored.txt by the ignore rule, and link is a directory entry
    // without link/f below it.
    const PathMap expected = {
        {".env", false},         {".gitignore", false}, {"link", true},          {"real", true},
        {"real/f", false},       {"src", true},         {"src/tracked.c", false}, {"untracked.txt", false},
    };
    EXPECT_EQ(wait_for_equal(loop, index, expected), expected);
    EXPECT_GE(index.version().borrow(), 1u);
}

TEST(FileIndex, WalksWhenGitFails) {
    Loop loop;
    TempTree tools;
    // Present before the index starts, so the very first listing already has to do without git.
    tools.add("fail");
    TempTree t;
    make_repo(t);
    t.add(".ignore", "*.tmp\n");
    t.add("a.tmp");
    t.add(".git/info/exclude", "excluded/\n");
    t.add("excluded/x");
    t.add("global.log");
    tools.add("global-ignore", "*.log\n");
    FileIndex index =
        FileIndex::start(loop.ex(), t.root(), Options{switchable_git(tools), tools.root() / "global-ignore"});
    // Inside a repository the walk honours .gitignore, the exclude file and the
    // global excludes; a link to a directory is a file and is not descended.
    const PathMap expected = {
        {".env", false},    {".gitignore", false}, {".ignore", false},       {"empty", true},
        {"link", false},    {"real", true},        {"real/f", false},        {"src", true},
        {"src/tracked.c", false}, {"untracked.txt", false},
    };
    EXPECT_EQ(wait_for_equal(loop, index, expected), expected);
}

TEST(FileIndex, WalkOutsideARepositoryHonoursOnlyDotIgnore) {
    Loop loop;
    TempTree t;
    t.add(".gitignore", "ignored.txt\n");
    t.add(".ignore", "*.tmp\n");
    t.add("ignored.txt");
    t.add("a.tmp");
    t.add("sub/.git/config");
    t.add("sub/keep.c");
    t.add("real/f");
    fs::create_directory_symlink("real", t.root() / "link");
    FileIndex index = FileIndex::start(loop.ex(), t.root());
    const PathMap expected = {
        {".gitignore", false}, {".ignore", false}, {"ignored.txt", false}, {"link", false}, {"real", true},
        {"real/f", false},     {"sub", true},      {"sub/keep.c", false},
    };
    EXPECT_EQ(wait_for_equal(loop, index, expected), expected);
}

TEST(FileIndex, FollowsChangesInWalkMode) {
    Loop loop;
    TempTree outside;
    TempTree t;
    t.add("a.txt");
    t.add("dir/x");
    t.add("dir/y/z");
    t.add("dirx/keep");
    t.add("ignored.log");
    FileIndex index = FileIndex::start(loop.ex(), t.root());
    PathMap expected = {{"a.txt", false}, {"dir", true},        {"dir/x", false},        {"dir/y", true},
                        {"dir/y/z", false}, {"dirx", true},     {"dirx/keep", false},    {"ignored.log", false}};
    // Each step waits for its own result and asserts it, because the next expected map is built on
    // this one.
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected);

    t.add("new.txt");
    expected["new.txt"] = false;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "create";

    fs::rename(t.root() / "new.txt", t.root() / "renamed.txt");
    expected.erase("new.txt");
    expected["renamed.txt"] = false;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "rename";

    fs::remove_all(t.root() / "dir");
    // dirx shares the letters of dir but is not below it; removing keys by the bare prefix "dir"
    // would lose it too.
    for (const char* k : {"dir", "dir/x", "dir/y", "dir/y/z"}) expected.erase(k);
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "delete a directory, keep its prefix sibling";

    outside.add("made/deep/file");
    // The rename moves the whole subtree in one operation, with no separate creation of deep or
    // file inside the root. Both trees must be on one filesystem, since rename cannot cross to
    // another.
    fs::rename(outside.root() / "made", t.root() / "made");
    expected.insert({{"made", true}, {"made/deep", true}, {"made/deep/file", false}});
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "a directory moved in with contents";

    t.add("made/deep/later");
    expected["made/deep/later"] = false;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "new directories are watched";

    // ignored.log itself is not touched here, so its entry can go only if the new rules are
    // applied to files already indexed.
    t.add(".ignore", "*.log\n");
    expected.erase("ignored.log");
    expected[".ignore"] = false;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "an ignore file changes";
}

TEST(FileIndex, FollowsChangesInGitModeAndFallsBackToTheWalk) {
    Loop loop;
    TempTree tools;
    std::string git = switchable_git(tools);
    TempTree t;
    t.git_init();
    t.add("a.c");
    t.add("empty/");
    t.sh("git add -A && git commit -qm init");
    FileIndex index = FileIndex::start(loop.ex(), t.root(), Options{git, {}});
    PathMap expected = {{"a.c", false}};
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected);

    t.add("b.c");
    expected["b.c"] = false;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "create";

    fs::remove(t.root() / "a.c");
    expected.erase("a.c");
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "delete";

    // git stops working: the next change is listed by the walk, which also
    // shows the empty directory.
    tools.add("fail");
    t.add("c.c");
    expected["c.c"] = false;
    expected["empty"] = true;
    ASSERT_EQ(wait_for_equal(loop, index, expected), expected) << "fallback";
}

TEST(FileIndex, RepositoryConfigCannotRunAProgram) {
    Loop loop;
    TempTree outside;
    TempTree t;
    t.git_init();
    t.add("a.c");
    t.sh("git add -A && git commit -qm init");
    fs::path marker = outside.root() / "ran";
    outside.add("hook", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(outside.root() / "hook", fs::perms::owner_all);
    // Set after the commit, so the setup itself cannot start the hook and leave the marker behind.
    // The marker is outside the root and would not disturb the listing.
    t.sh("git config core.fsmonitor '" + (outside.root() / "hook").string() + "'");
    t.add("empty/");

    FileIndex index = FileIndex::start(loop.ex(), t.root());
    // Listed by git: the empty directory does not appear.
    const PathMap expected = {{"a.c", false}};
    EXPECT_EQ(wait_for_equal(loop, index, expected), expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(FileIndex, WithoutARootNothingIsIndexed) {
    Loop loop;
    FileIndex index = FileIndex::start(loop.ex(), std::nullopt);
    EXPECT_FALSE(index.version().sender_open());
    // With the sender closed, changed() completes with false instead of waiting for a version that
    // cannot come.
    EXPECT_FALSE(qarv::rt::testing::run_on(loop.ctx, index.version().changed()));
    EXPECT_TRUE(index.matching("", 100).empty());
}

TEST(FileIndex, MatchingRanksTheIndex) {
    Loop loop;
    TempTree t;
    t.add("src/main.c");
    t.add("src/lib.c");
    FileIndex index = FileIndex::start(loop.ex(), t.root());
    // Three entries: the directory src and its two files.
    wait_for(loop, index, [](const PathMap& m) { return m.size() == 3; });
    EXPECT_EQ(index.matching("main", 100), std::vector<std::string>{"@src/main.c"});
    EXPECT_EQ(index.matching("src/", 100), (std::vector<std::string>{"@src/lib.c", "@src/main.c"}));
}

TEST(FileIndex, DisplayPath) {
    using qarv::utils::file_index::display_path;
    EXPECT_EQ(display_path("a\\b/c"), "a/b/c");
    EXPECT_EQ(display_path("bad\xFF"), "bad\uFFFD");
    // E2 82 is the start of a three-byte character; the two bytes together become one replacement
    // character, and the text after them is kept.
    EXPECT_EQ(display_path("cut\xE2\x82.txt"), "cut\uFFFD.txt");
    EXPECT_EQ(display_path(""), std::nullopt);
}

}  // namespace
