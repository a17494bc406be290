/*
 * Tests the ignore matcher against git itself: each set of rules is written into a fresh
 * repository with a fixed tree, git check-ignore and Matcher are asked about the same paths, and
 * any difference fails. Expected results are therefore not written down anywhere, and a git
 * program is needed to run the tests. Rule sets are partly hand-written, partly random.
 */
#include "utils/gitignore.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"

namespace {

using qarv::test::TempTree;
using qarv::utils::gitignore::Matcher;

// Files, and directories (ending in "/"), that every set of rules is tried on.
const std::vector<std::string> kTree = {
    "a", "b.txt", "c.log", ".hidden", "#hash", "!bang", "sp ace", "trail ", "[x]", "a*b", "q?", "1.txt", "9a",
    "x.O", "x.o", "build/", "build/out.o", "Build/", "Build/x", "dir/", "dir/a", "dir/b.txt", "dir/c.log",
    "dir/build", "dir/sub/", "dir/sub/a", "dir/sub/c.log", "dir/sub/deep/", "dir/sub/deep/x.o", "foo/",
    "foo/bar/", "foo/bar/baz.c", "foo/a/", "foo/a/b/", "foo/a/b/bar/", "foo/a/b/bar/x", "lib/", "lib/build/",
    "lib/build/y.o", "]", "-", "b",
};

struct Rules {
    std::string root;         // .gitignore at the top
    std::string sub = {};     // dir/.gitignore
    std::string exclude = {}; // .git/info/exclude
    std::string global = {};  // the global excludes file
};

// Every path of the tree, checked by git and by our matcher.
void expect_agreement(const Rules& rules) {
    TempTree t;
    t.git_init();
    for (const auto& p : kTree) t.add(p);
    t.add(".gitignore", rules.root);
    if (!rules.sub.empty()) t.add("dir/.gitignore", rules.sub);
    t.add(".git/info/exclude", rules.exclude);
    t.add("global-excludes", rules.global);

    // Names are passed with a NUL after each, matching -z, so spaces and special characters need
    // no quoting. The slash is removed, since git sees on disk what is a directory while the
    // matcher is told by a flag.
    std::string input;
    std::vector<std::pair<std::string, bool>> paths;
    for (const auto& p : kTree) {
        bool dir = p.ends_with('/');
        std::string rel = dir ? p.substr(0, p.size() - 1) : p;
        paths.emplace_back(rel, dir);
        input += rel + '\0';
    }
    paths.emplace_back("dir/.gitignore", false);
    input += std::string("dir/.gitignore") + '\0';
    t.add("paths.in", input);
    // check-ignore exits with 1 when no path is ignored, which is a valid answer here; only higher
    // codes are errors. The global file is given on the command line so that the user's own
    // excludes play no part.
    std::string out = t.sh("git -c core.fsmonitor=false -c core.excludesFile=\"$PWD/global-excludes\" "
                           "check-ignore --no-index --stdin -z < paths.in; test $? -le 1");
    std::set<std::string> git_ignored;
    for (std::size_t start = 0; start < out.size();) {
        auto nul = out.find('\0', start);
        git_ignored.insert(out.substr(start, nul - start));
        start = nul + 1;
    }

    Matcher matcher(t.root(), t.root() / "global-excludes");
    // Both sides answer for the path including its parents: under "dir/" and "!dir/a" the file
    // dir/a stays ignored, as its directory is.
    for (const auto& [rel, dir] : paths) {
        EXPECT_EQ(matcher.excluded(rel, dir), git_ignored.count(rel) == 1)
            << rel << (dir ? "/" : "") << "\n.gitignore:\n" << rules.root << "\ndir/.gitignore:\n" << rules.sub
            << "\nexclude:\n" << rules.exclude << "\nglobal:\n" << rules.global;
    }
}

TEST(GitignoreRules, AgreeWithGitOnWrittenRules) {
    // With "*.txt" at the top and "!b.txt" in dir, b.txt is ignored and dir/b.txt is not, because
    // the deeper file wins.
    const Rules cases[] = {
        {"*.log\n!dir/c.log\n"},
        {"/a\nb.txt\n"},
        {"build/\n"},
        {"build\n"},
        {"**/bar\n"},
        {"foo/**\n"},
        {"foo/**/x\n"},
        {"dir/**/a\n**/sub/**\n"},
        {"**\n!dir/\n"},
        {"[a-c]\n[!d]*.txt\n[[:digit:]]*\n"},
        {"[]]\n[-]\n[^b]\n"},
        {"[[:upper:]]*\n[[:punct:]]*\n"},
        {"\\#hash\n\\!bang\nsp\\ ace\ntrail\\ \n\\[x\\]\na\\*b\n"},
        {"trail \nq\\?\n"},
        {"# comment\n\n   \n*.o\n"},
        {"dir/\n!dir/a\n"},
        {"*\n!*/\n!*.txt\n"},
        {"dir/sub/*\n!dir/sub/deep/\n"},
        {"*.O\n"},
        {"??\n?\n"},
        {"[\na[\n[[:bogus:]]\nfoo\\\n"},
        {"dir/sub\n/foo/a/b/\n"},
        {"*/b.txt\n*/*/a\n"},
        {"*.txt\r\n!1.txt\r\n"},
        {"*.txt\n", "!b.txt\nc.log\n/sub/a\n"},
        {"", "*\n!sub/\n"},
        {"!1.txt\n", "", "*.o\n", "x.O\n*.txt\n"},
        {"", "", "build/\n!lib/build/\n", "*.log\n"},
    };
    for (const auto& rules : cases) expect_agreement(rules);
}

TEST(GitignoreRules, AgreeWithGitOnGeneratedRules) {
    const std::vector<std::string> parts = {"a",    "b",   "dir", "sub", "foo",  "bar",   "*",     "**",
                                            "?",    "[a-c]", "[!b]", ".txt", ".log", "deep", "build", "x*",
                                            "*.o",  "b*",  "[[:alpha:]]"};
    // A fixed seed gives the same forty rule files in each run, so failures repeat.
    std::mt19937 gen(20240611);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
    for (int scenario = 0; scenario < 40; ++scenario) {
        std::string text;
        for (int line = 0; line < 5; ++line) {
            if (pick(4) == 0) text += "!";
            if (pick(3) == 0) text += "/";
            std::size_t segments = 1 + pick(3);
            for (std::size_t s = 0; s < segments; ++s) {
                // One time in four the slash is left out and two parts fuse into one pattern, such
                // as "x*" and ".log" into "x*.log".
                if (s > 0) text += pick(4) == 0 ? "" : "/";
                text += parts[pick(parts.size())];
            }
            if (pick(4) == 0) text += "/";
            text += "\n";
        }
        expect_agreement({text});
    }
}

}  // namespace
