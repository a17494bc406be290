#include "observability/scrub.hpp"

#include <gtest/gtest.h>

namespace qarv::observability::scrub {
namespace {

struct Case {
    const char* input;
    const char* output;
};

TEST(ScrubPaths, HomeDirectoriesAndAbsolutePaths) {
    const Case cases[] = {
        {"/home/alice", "[Filtered]"},
        {"x=/home/alice/", "x=[Filtered]/"},
        {"open /home/alice/project/src/main.rs failed", "open [Filtered]/main.rs failed"},
        {"C:\\Users\\Bob\\AppData\\x.log", "[Filtered]/x.log"},
        {"D:/data/sets/a.csv", "[Filtered]/a.csv"},
        {"/Users/John Smith", "[Filtered] Smith"},
        {"/Users/John Smith/Documents/report final.pdf", "[Filtered]/report final.pdf"},
        {"~/notes/plan.md", "[Filtered]/plan.md"},
        {"~/home/bob", "[Filtered]"},
        {"/tmp", "/tmp"},
        {"C:\\Windows", "C:\\Windows"},
        {"src/main.rs", "src/main.rs"},
        {"foo/home/alice/bar", "foo/home/alice/bar"},
        {"see https://example.com/a/b/c.html now", "see https://example.com/a/b/c.html now"},
        {"file:///etc/ssl/cert.pem", "file:///etc/ssl/cert.pem"},
        {"/tmp/x.sock", "[Filtered]/x.sock"},
        {"bind '/tmp/x.sock' failed", "bind '[Filtered]/x.sock' failed"},
        {"two /a/b and /home/carol", "two [Filtered]/b and [Filtered]"},
        {"/home/jürgen/projekt/größe.txt", "[Filtered]/größe.txt"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_paths(c.input), c.output) << c.input;
}

TEST(ScrubPaths, UrlUserPartsAndQueries) {
    const Case cases[] = {
        {"curl https://u:p@h.io/x?token=1 failed", "curl https://[Filtered]@h.io/x?[Filtered] failed"},
        {"GET http://h.io:8080/a?x=1&y=2#top", "GET http://h.io:8080/a?[Filtered]"},
        {"https://alice@h.io", "https://[Filtered]@h.io"},
        {"url=\"https://h.io/cb?code=abc\"", "url=\"https://h.io/cb?[Filtered]\""},
        {"https://h.io/x?", "https://h.io/x?"},
        {"https://h.io/home/alice/x", "https://h.io/home/alice/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_paths(c.input), c.output) << c.input;
}

TEST(ScrubPaths, QueriesAfterPaths) {
    const Case cases[] = {
        {"bad key in /home/alice/secret/project?token=abc", "bad key in [Filtered]/project?[Filtered]"},
        {"/srv/app/cb?code=xyz&state=1 done", "[Filtered]/cb?[Filtered] done"},
        {"GET /callback?code=xyz", "GET /callback?[Filtered]"},
        {"/home/alice?token=abc", "[Filtered]"},
        {"'/a/b?t=1'", "'[Filtered]/b?[Filtered]'"},
        // Nothing after the "?", or no path before it: nothing to hide.
        {"/srv/app/what?", "[Filtered]/what?"},
        {"/tmp?", "/tmp?"},
        {"why?token=abc", "why?token=abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_paths(c.input), c.output) << c.input;
}

TEST(ScrubPaths, ScrubbingTwiceChangesNothingMore) {
    for (const char* text : {"open /home/alice/project/src/main.rs failed", "curl https://u:p@h.io/x?token=1 failed",
                             "/Users/John Smith", "/srv/app/cb?code=xyz", "GET /callback?code=xyz"}) {
        const std::string once = scrub_paths(text);
        EXPECT_EQ(scrub_paths(once), once) << text;
    }
}

TEST(ScrubPaths, CharacterClasses) {
    EXPECT_TRUE(is_separator(U'/'));
    EXPECT_TRUE(is_separator(U'\\'));
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_FALSE(is_component(U'`'));
    EXPECT_FALSE(is_component(U'\u2028'));
    EXPECT_TRUE(is_word(U'é'));
    EXPECT_TRUE(is_word(U'_'));
    EXPECT_FALSE(is_word(U'-'));
}

}  // namespace
}  // namespace qarv::observability::scrub
