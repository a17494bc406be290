/*
 * Checks how an edit request becomes a preview: which whole lines change, where they start, and
 * when there is no preview at all. The first tests call occurrences and batch_occurrences on
 * strings; the fixture tests write to a scratch directory and go through build, which takes the
 * request as JSON and an optional worktree. An absent result means no preview, while a present but
 * empty list is a valid one, and the tests keep the two apart.
 */
#include "approval/preview.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch.hpp"

namespace qarv::approval::preview {
namespace {

using O = FileEditEffectOccurrence;

TEST(EditPreview, OccurrencesTable) {
    struct Case {
        const char* name;
        std::string text, old_string, new_string;
        bool replace_all;
        std::optional<Occurrences> want;
    };
    // Each expected entry holds the start line, the whole lines around the match, and those lines
    // after the edit. A line number of nullopt means that no position is given and the strings are
    // shown as sent. For "aa" in "aaa" the search goes on after the first match, where one "a" is
    // left, so the result is "ba".
    const Case cases[] = {
        {"middle of line 2", "one\ntwo three\nfour\n", "thr", "THR", false,
         Occurrences{O{2, "two three", "two THRee"}}},
        {"match ending in a line feed stops there", "ab\ncd\nef", "b\n", "B\n", false,
         Occurrences{O{1, "ab\n", "aB\n"}}},
        {"match over two lines takes both whole", "xa\nbx\nc", "a\nb", "Q", false,
         Occurrences{O{1, "xa\nbx", "xQx"}}},
        {"not found: the strings as sent", "abc", "zzz", "y", false, Occurrences{O{std::nullopt, "zzz", "y"}}},
        {"only line feeds: as sent even when found", "a\n\nb", "\n\n", "\n", true,
         Occurrences{O{std::nullopt, "\n\n", "\n"}}},
        {"empty old string", "abc", "", "x", false, Occurrences{O{std::nullopt, "", "x"}}},
        {"first match only", "a a a", "a", "b", false, Occurrences{O{1, "a a a", "b a a"}}},
        {"every match, never overlapping", "aaa\naa", "aa", "b", true,
         Occurrences{O{1, "aaa", "ba"}, O{2, "aa", "b"}}},
        {"match at the end without a line feed", "x\nend", "end", "END", false, Occurrences{O{2, "end", "END"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(occurrences(c.text, c.old_string, c.new_string, c.replace_all), c.want) << c.name;
}

TEST(EditPreview, ReplaceAllLimit) {
    std::string text;
    // One match per line, so the last start line equals the number of matches.
    for (int i = 0; i < 1024; ++i) text += "x\n";
    auto all = occurrences(text, "x", "y", true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1024u);
    EXPECT_EQ(all->back().start_line, 1024u);
    // The 1025th match gives no result instead of a shortened list. The same text passes below
    // without replace_all, where only the first match counts.
    EXPECT_FALSE(occurrences(text + "x", "x", "y", true));
    EXPECT_TRUE(occurrences(text + "x", "x", "y", false));
}

TEST(EditPreview, TextLimit) {
    const std::string line(2'097'152, 'a');  // oldText and newText together just over 4 MiB
    // Each side is 2,097,153 bytes, together 4,194,306 and so 2 over 4 MiB. One byte less per
    // side, as in the next check, gives exactly 4 MiB, which is still allowed.
    EXPECT_FALSE(occurrences(line + "b", "b", "c", false));
    EXPECT_TRUE(occurrences(line.substr(1) + "b", "b", "c", false));
}

TEST(EditPreview, BatchWorksOnTheChangedText) {
    const Json changes = Json::parse(R"([{"oldString":"a","newString":"b\nc"},{"oldString":"c","newString":"d"}])");
    auto got = batch_occurrences("x\na", changes);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Occurrences{O{2, "a", "b\nc"}, O{3, "c", "d"}}));
    // No changes is a valid batch with nothing in it; a change without newString or one that is
    // not an object voids the whole batch.
    EXPECT_EQ(batch_occurrences("x", Json::array()), Occurrences{});
    EXPECT_FALSE(batch_occurrences("x", Json::parse(R"([{"oldString":"x"}])")));
    EXPECT_FALSE(batch_occurrences("x", Json::parse(R"([5])")));
}

class EditPreviewFiles : public ::testing::Test {
protected:
    // The path is dumped as JSON so that it is quoted and escaped. The extra members are pasted in
    // raw, which lets a test send mistyped values.
    Json input(const std::string& path, const char* extra = R"("oldString":"b","newString":"B")") {
        return Json::parse("{\"filePath\":" + Json(path).dump() + "," + extra + "}");
    }
    test::ScratchDir dir;
};

TEST_F(EditPreviewFiles, SizeEdge) {
    std::string fits;
    fits.reserve(kMaxFileBytes);
    while (fits.size() + 2 < kMaxFileBytes) fits += "a\n";
    // The filling stops two bytes short, so this line brings the file to exactly the limit when
    // the limit is even, which the next check confirms. It is also the only line that the edit
    // matches.
    fits += "b\n";
    ASSERT_EQ(fits.size(), kMaxFileBytes);
    const auto at_limit = dir.write("fits.txt", fits);
    const auto over = dir.write("over.txt", fits + "a");
    auto preview = build(input(at_limit.string()), std::nullopt);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->file, at_limit.string());
    EXPECT_FALSE(build(input(over.string()), std::nullopt));
}

TEST_F(EditPreviewFiles, NothingForWhatIsNotAReadableTextFile) {
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder");
    // The byte 0xff never occurs in UTF-8. The literal is split because "b" would otherwise be
    // read as part of the hex escape.
    const auto binary = dir.write("bad.txt", "a\xff" "b");
    // A FIFO nobody writes to must not hold the reader.
    EXPECT_FALSE(build(input(fifo.string()), std::nullopt));
    EXPECT_FALSE(build(input((dir.path() / "folder").string()), std::nullopt));
    EXPECT_FALSE(build(input(binary.string()), std::nullopt));
    EXPECT_FALSE(build(input((dir.path() / "missing.txt").string()), std::nullopt));
    EXPECT_FALSE(build(Json::parse(R"({"oldString":"a","newString":"b"})"), std::nullopt));
    const auto file = dir.write("ok.txt", "abc");
    EXPECT_FALSE(build(input(file.string(), R"("oldString":1,"newString":"b")"), std::nullopt));
}

// Opening a device or a FIFO can have effects of its own (a pty allocated, a
// writer released), so what is not a regular file is never opened at all.
TEST_F(EditPreviewFiles, OpensNothingButRegularFiles) {
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir.path() / "link-to-pipe");
    // Non-blocking, so that reading without a queued event fails at once instead of waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Must be in place before build runs, since inotify reports only what happens after the watch
    // is added. Opening through the symlink would show up too, as the watch is on the FIFO itself.
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

    for (const std::string& path : {fifo.string(), (dir.path() / "link-to-pipe").string(), std::string("/dev/ptmx"),
                                   std::string("/dev/null"), std::string("/dev/zero")})
        EXPECT_FALSE(build(input(path), std::nullopt)) << path;
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    // EAGAIN tells an empty event queue from a read that failed for another reason.
    EXPECT_EQ(errno, EAGAIN);
    ::close(watch);

    // A regular file, also through a link, is still previewed.
    const auto file = dir.write("ok.txt", "a\nb\n");
    std::filesystem::create_symlink(file, dir.path() / "link.txt");
    auto preview = build(input((dir.path() / "link.txt").string()), std::nullopt);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->occurrences.size(), 1u);
    EXPECT_EQ(preview->occurrences[0].new_text, "B");
}

TEST_F(EditPreviewFiles, RelativePathResolvesAgainstTheWorktree) {
    std::filesystem::create_directory(dir.path() / "src");
    dir.write("src/main.c", "int a;\nint b;\n");
    auto preview = build(input("src/main.c"), dir.path().string());
    ASSERT_TRUE(preview);
    // The preview names the file as the request did, not by its resolved path.
    EXPECT_EQ(preview->file, "src/main.c");
    EXPECT_EQ(preview->occurrences, (Occurrences{O{2, "int b;", "int B;"}}));
    // An absolute path ignores the worktree; without a worktree a relative one is taken from the
    // current directory.
    EXPECT_EQ(resolve("/abs/x", dir.path().string()), std::filesystem::path("/abs/x"));
    EXPECT_EQ(resolve("x", std::nullopt), std::filesystem::path("./x"));
}

TEST_F(EditPreviewFiles, ChangesArrayTakesThePlaceOfTheTopLevelStrings) {
    const auto file = dir.write("f.txt", "abc");
    // Even an empty array sets the top-level strings aside, so "a" to "A" is not applied and the
    // list is empty.
    auto batch = build(input(file.string(), R"("oldString":"a","newString":"A","changes":[])"), std::nullopt);
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->occurrences.empty());
    // A value that is not an array is ignored, and the top-level strings count again.
    auto single = build(input(file.string(), R"("oldString":"a","newString":"A","changes":"no")"), std::nullopt);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->occurrences, (Occurrences{O{1, "abc", "Abc"}}));
}

}  // namespace
}  // namespace qarv::approval::preview
