/*
 * Exercises the prompt history, an in-memory list walked with up and down, together with the
 * persister that queues entries and writes them to a file of one JSON string per line when
 * flushed. The tests move from adding and navigating, through the file format and the cap of 100
 * entries, to merging, failed flushes and several processes sharing one file. An added entry waits
 * in pending() until a flush has stored it, so the tests flush before they read the file back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_home.hpp"
#include "utils/history_manager.hpp"
#include "utils/history_persist.hpp"

namespace qarv::utils {
namespace {

using history_manager::HistoryManager;
using history_persist::Persister;

// Splits on "\n" and yields no empty piece for a final newline, so "a\nb\n" gives two lines and
// the result's size equals the number of stored entries.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        auto nl = s.find('\n', start);
        // When no newline is left, nl is npos and the count nl - start is larger than what
        // remains; substr cuts it to the rest of the text.
        out.push_back(s.substr(start, nl - start));
        start = nl == std::string::npos ? s.size() : nl + 1;
    }
    return out;
}

TEST(History, AddTrimsAndCollapsesRepeats) {
    test::TempHome home;
    auto h = HistoryManager::load();
    // "  same \n" is trimmed to "same" and dropped because it equals the entry before it, and
    // blank texts are dropped too. The last "A" stays, since its neighbour is "B": repeats are
    // collapsed next to each other, not across the whole list.
    for (const char* p : {"same", "  same \n", "", "   ", "A", "B", "A"}) h.add(p);
    EXPECT_EQ(h.entries(), (std::vector<std::string>{"same", "A", "B", "A"}));
    h.persister()->flush();
    EXPECT_EQ(home.read("qarvhistory"), "\"same\"\n\"A\"\n\"B\"\n\"A\"\n");
    EXPECT_TRUE(h.persister()->pending().empty());
}

TEST(History, Navigation) {
    // The entries are handed in directly and the persister has no path, so navigation is tested
    // without a file.
    HistoryManager h(std::make_shared<Persister>(std::nullopt), {"A", "B", "C"});
    struct Step {
        char key;  // 'u' up, 'd' down
        std::optional<std::string> result;
        bool navigating;
    };
    // Down does nothing before the first up. Going down past the newest entry "C" returns the
    // draft "X" that was passed to get_previous and ends navigation. Up at the oldest entry "A"
    // returns nothing but stays there, so the next down gives "B".
    const Step steps[] = {
        {'d', std::nullopt, false}, {'u', "C", true}, {'u', "B", true}, {'d', "C", true},
        {'d', "X", false},          {'u', "C", true}, {'u', "B", true}, {'u', "A", true},
        {'u', std::nullopt, true},  {'d', "B", true},
    };
    int i = 0;
    for (const auto& s : steps) {
        auto r = s.key == 'u' ? h.get_previous("X") : h.get_next();
        EXPECT_EQ(r, s.result) << "step " << i;
        EXPECT_EQ(h.is_navigating(), s.navigating) << "step " << i;
        ++i;
    }
    HistoryManager empty(std::make_shared<Persister>(std::nullopt));
    EXPECT_EQ(empty.get_previous("X"), std::nullopt);
    EXPECT_FALSE(empty.is_navigating());
}

TEST(History, FileFormatAndLimits) {
    test::TempHome home;
    std::string file;
    for (int i = 0; i < 150; ++i) file += "\"p" + std::to_string(i) + "\"\n";
    // The blank line is skipped, the unquoted line is taken as it stands without its "\r", and the
    // last line is decoded as a JSON string. With the 150 lines above that makes 152 entries, of
    // which the newest 100 are kept, so the first one is p52.
    file += "\nplain text line\r\n\"tab\\tquote\\\"nl\\n\\u0001\"\n";
    home.write("qarvhistory", file);
    auto h = HistoryManager::load();
    ASSERT_EQ(h.entries().size(), 100u);
    EXPECT_EQ(h.entries()[0], "p52");
    EXPECT_EQ(h.entries()[98], "plain text line");
    EXPECT_EQ(h.entries()[99], "tab\tquote\"nl\n\x01");
    h.add("new \x7f é");
    h.persister()->flush();
    auto lines = lines_of(home.read("qarvhistory"));
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[97], "\"plain text line\"");
    EXPECT_EQ(lines[98], "\"tab\\tquote\\\"nl\\n\\u0001\"");
    EXPECT_EQ(lines[99], "\"new \x7f é\"");
}

TEST(History, MergeSkipsDuplicateAtTheJunction) {
    // The "b" that ends the first list and starts the second appears once, and the double "c"
    // collapses as well. The final "b" follows a "c", so it is kept.
    EXPECT_EQ(history_persist::merge_entries({"a", "b"}, {"b", "c", "c", "b"}, 100),
              (std::vector<std::string>{"a", "b", "c", "b"}));
    EXPECT_EQ(history_persist::merge_entries({"a", "b"}, {"c"}, 2), (std::vector<std::string>{"b", "c"}));
    test::TempHome home;
    home.write("qarvhistory", "\"x\"\n");
    Persister p(home.file("qarvhistory"));
    // Equals the last entry already in the file, so the flush adds "y" alone.
    p.record("x");
    p.record("y");
    p.flush();
    EXPECT_EQ(home.read("qarvhistory"), "\"x\"\n\"y\"\n");
}

TEST(History, FailedFlushKeepsPendingAndNeverReplacesUnreadableFile) {
    test::TempHome home;
    // A regular file stands where the parent directory is needed, so the flush cannot create the
    // history file and has to leave the entry pending.
    home.write("blocker", "a file where a directory should be");
    Persister blocked(home.file("blocker") / "qarvhistory");
    blocked.record("kept");
    blocked.flush();
    EXPECT_EQ(blocked.pending(), std::vector<std::string>{"kept"});

    home.write("qarvhistory", "\"old\"\n\xff\n");  // not UTF-8: unreadable
    Persister p(home.file("qarvhistory"));
    p.record("new");
    // Writing here would replace a file whose old entries could not be read. The bytes must stay
    // as they were and "new" must remain queued.
    p.flush();
    EXPECT_EQ(p.pending(), std::vector<std::string>{"new"});
    EXPECT_EQ(home.read("qarvhistory"), "\"old\"\n\xff\n");
}

TEST(History, TwoProcessesFlushingAtOnceLoseNothing) {
    test::TempHome home;
    auto child = [&](char tag) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Built after the fork, so each process has a queue of its own and the two meet only
            // in the file.
            Persister p(home.file("qarvhistory"));
            // A flush for each record makes 50 read-merge-write rounds per child, which gives the
            // two processes many chances to overlap.
            for (int i = 0; i < 50; ++i) {
                p.record(std::string(1, tag) + std::to_string(i));
                p.flush();
            }
            ::_exit(p.pending().empty() ? 0 : 1);
        }
        return pid;
    };
    // Both children are started before either is waited for; otherwise they would run one after
    // the other.
    pid_t a = child('a'), b = child('b');
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto entries = history_persist::try_read_entries(home.file("qarvhistory"));
    ASSERT_TRUE(entries.has_value());
    // Two times 50 entries is exactly the cap, so the cap removes none and a smaller count means
    // that one process overwrote the other's entry.
    EXPECT_EQ(entries->size(), 100u);
    for (char tag : {'a', 'b'})
        for (int i = 0; i < 50; ++i)
            EXPECT_NE(std::find(entries->begin(), entries->end(), std::string(1, tag) + std::to_string(i)),
                      entries->end());
}

TEST(History, WriterKilledMidFlushLeavesAWholeFile) {
    test::TempHome home;
    const std::string big(20'000, 'x');
    {
        Persister seed(home.file("qarvhistory"));
        // 100 entries of about 20,000 bytes fill the file to the cap at roughly 2 MB. Each later
        // flush rewrites that much, and the count stays at 100.
        for (int i = 0; i < 100; ++i) seed.record("old" + std::to_string(i) + big);
        seed.flush();
    }
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            Persister p(home.file("qarvhistory"));
            // The loop has no end; the child runs until the parent kills it.
            for (int i = 0;; ++i) {
                p.record("new" + std::to_string(i) + big);
                p.flush();
            }
        }
        // The delays are 20, 35, 50, 65 and 80 ms, so the kill can land at different points of a
        // write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto entries = history_persist::try_read_entries(home.file("qarvhistory"));
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), 100u) << "round " << round;
        // Neither "old", "new" nor the digits contain an 'x', so everything from the first one on
        // must be the full 20,000 characters. A cut entry would be shorter.
        for (const auto& e : *entries) EXPECT_EQ(e.size() - e.find('x'), big.size());
    }
}

}  // namespace
}  // namespace qarv::utils
