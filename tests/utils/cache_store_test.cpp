/*
 * Checks that a TOML cache file is edited in place instead of being written anew, and that the
 * greeting's once-a-day rule works from a time kept in it. The tests make a temporary home, mostly
 * seed cache.toml with literal text, call the store, and compare the file byte for byte or the
 * value returned. The greeting functions share that file: mark_shown_at writes the last_shown_at
 * key that should_show_at reads back. The calls take no path, so the temporary home has to exist
 * before the first of them.
 */
#include "utils/cache_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"
#include "utils/greeting_cache.hpp"

namespace qarv::utils {
namespace {

using cache_store::SectionValue;
using Entries = std::vector<std::pair<std::string, SectionValue>>;

// The whole file is compared, so a change in spacing, comments or key order fails a row. In the
// second row last_shown_at=7 becomes last_shown_at=9 without gaining spaces, while the added
// new_key gets the store's own spacing.
TEST(CacheStore, WritesSpliceTheOriginalText) {
    struct Case {
        const char* name;
        std::string before;
        std::string table;
        // Order matters: keys that the table lacks are added in the order given here, as the row
        // with the two quoted keys shows.
        Entries entries;
        std::string after;
    };
    const Case cases[] = {
        {"no file creates only the table", "", "greeting", {{"last_shown_at", std::int64_t{5}}},
         "[greeting]\nlast_shown_at = 5\n"},
        {"comments, spacing, order and other tables survive",
         "# kept\n[update_cache]\nlatest_version   =  \"1.0\"  # note\n\n[greeting]\nz = 1\nlast_shown_at=7\na = \"x\"\n",
         "greeting", {{"last_shown_at", std::int64_t{9}}, {"new_key", std::string("v")}},
         "# kept\n[update_cache]\nlatest_version   =  \"1.0\"  # note\n\n[greeting]\nz = 1\nlast_shown_at=9\na = \"x\"\nnew_key = \"v\"\n"},
        {"a new key goes after the table's last value, before the next table",
         "[a]\nx = [ 1,\n  2 ]\n# about b\n[b]\ny = 1", "a", {{"k", std::string("q\"\\\n")}},
         "[a]\nx = [ 1,\n  2 ]\nk = \"q\\\"\\\\\\n\"\n# about b\n[b]\ny = 1"},
        {"a new table is appended after a last line without newline", "[b]\ny = 1", "greeting",
         {{"last_shown_at", std::int64_t{-3}}}, "[b]\ny = 1\n[greeting]\nlast_shown_at = -3\n"},
        {"inline tables and unknown tables stay as they are",
         "other = { a = 1, b = [2] }\n[x.y]\nq = 'lit'\n[greeting]\n", "greeting",
         {{"last_shown_at", std::int64_t{1}}},
         "other = { a = 1, b = [2] }\n[x.y]\nq = 'lit'\n[greeting]\nlast_shown_at = 1\n"},
        {"a non-ASCII value is replaced up to its last byte", "[g]\nv = \"é漢\" # c\n", "g",
         {{"v", std::string("s")}}, "[g]\nv = \"s\" # c\n"},
        {"an existing multi-line value is replaced whole", "[g]\nv = \"\"\"a\nb\"\"\" # c\n", "g",
         {{"v", std::string("s")}}, "[g]\nv = \"s\" # c\n"},
        {"a non-table of the same name leaves the file unchanged", "greeting = 3\n", "greeting",
         {{"last_shown_at", std::int64_t{1}}}, "greeting = 3\n"},
        {"dotted and spaced keys are quoted", "[g]\n", "g",
         {{"a.b", std::int64_t{1}}, {"two words", std::string("x")}},
         "[g]\n\"a.b\" = 1\n\"two words\" = \"x\"\n"},
        {"a table name that is not bare is quoted", "", "my table", {{"k", std::int64_t{2}}},
         "[\"my table\"]\nk = 2\n"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        // An empty text means that no file exists at all, not that an empty one does.
        if (!c.before.empty()) home.write("cache.toml", c.before);
        auto result = cache_store::write_section(c.table, c.entries);
        // Success is expected in each row, including the one where greeting is a plain value and
        // nothing is written, so success does not prove that the file changed.
        EXPECT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(home.read("cache.toml"), c.after) << c.name;
    }
}

TEST(CacheStore, MalformedOrMissingHomeNeverWrites) {
    test::TempHome home;
    // The header has no closing bracket and the second line has two equals signs, so this does not
    // parse as TOML.
    const std::string broken = "[greeting\nlast_shown_at = = 1\n";
    home.write("cache.toml", broken);
    auto r = cache_store::write_section("greeting", {{"last_shown_at", std::int64_t{1}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cache.toml is malformed");
    // Neither this call nor the next has its outcome looked at; the unchanged text below is the
    // check that they did not write over a file they could not parse.
    cache_store::write_string_list("untrusted_config_warning", "dirs", {"a"});
    greeting_cache::mark_shown_at(100);
    EXPECT_EQ(home.read("cache.toml"), broken);
    EXPECT_FALSE(cache_store::read().has_value());

    // The byte 0xff cannot occur in UTF-8, which TOML requires, so the file is refused although
    // its structure is well formed.
    home.write("cache.toml", "[g]\nv = \"\xff\"\n");
    EXPECT_FALSE(cache_store::write_section("g", {{"v", std::string("x")}}).has_value());
    EXPECT_EQ(home.read("cache.toml"), "[g]\nv = \"\xff\"\n");

    ::setenv("QARV_HOME", "", 1);
    const char* old_home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // environment is changed below.
    std::string saved = old_home ? old_home : "";
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    auto none = cache_store::write_section("g", {});
    ::setenv("HOME", saved.c_str(), 1);
    // HOME is put back before this check, since a failed ASSERT leaves the test at once and would
    // skip anything after it.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no Qarv home");
}

TEST(CacheStore, TypedReads) {
    test::TempHome home;
    home.write("cache.toml",
               "inl = { a = 1 }\n[t]\ns = \"text\"\ni = 42\nlist = [\"a\", 1, \"b\"]\nnotlist = 3\n");
    EXPECT_EQ(cache_store::read_string("t", "s"), "text");
    // A value of another type reads as absent; the integer 42 is not turned into text.
    EXPECT_EQ(cache_store::read_string("t", "i"), std::nullopt);
    EXPECT_EQ(cache_store::read_int("t", "i"), 42);
    EXPECT_EQ(cache_store::read_int("t", "s"), std::nullopt);
    // The integer in the middle is left out and the strings around it are kept, so one odd element
    // does not discard the list.
    EXPECT_EQ(cache_store::read_string_list("t", "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cache_store::read_string_list("t", "notlist"), std::nullopt);
    EXPECT_EQ(cache_store::read_int("missing", "i"), std::nullopt);
    // An inline table is not accepted as a section, yet read_int on the next line still finds a
    // key inside it.
    EXPECT_FALSE(cache_store::read_section("inl").has_value());
    EXPECT_EQ(cache_store::read_int("inl", "a"), 1);
    ASSERT_TRUE(cache_store::read_section("t").has_value());
    EXPECT_EQ(cache_store::read_section("t")->size(), 4u);
}

TEST(CacheStore, StringListWritesOneLineArrayAndFileIsPrivate) {
    test::TempHome home;
    cache_store::write_string_list("untrusted_config_warning", "dirs", {"/a b", "/c"});
    EXPECT_EQ(home.read("cache.toml"), "[untrusted_config_warning]\ndirs = [\"/a b\", \"/c\"]\n");
    // An empty list is stored as an empty array; the key is not removed.
    cache_store::write_string_list("untrusted_config_warning", "dirs", {});
    EXPECT_EQ(home.read("cache.toml"), "[untrusted_config_warning]\ndirs = []\n");
    struct stat st{};
    ASSERT_EQ(::stat(home.file("cache.toml").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(GreetingCache, DueOncePerDay) {
    struct Case {
        const char* file;
        std::int64_t now;
        bool due;
    };
    // The limit is strict: 86,400 seconds after the last greeting is not yet due, 86,401 is. A
    // time of the wrong type or an unreadable file counts as never shown. The row with the lowest
    // 64-bit value guards the subtraction, since 9,000,000,000,000,000,000 minus that value does
    // not fit in 64 signed bits.
    const Case cases[] = {
        {"", 100'000, true},
        {"[greeting]\nlast_shown_at = 1000\n", 1000 + 86'400, false},
        {"[greeting]\nlast_shown_at = 1000\n", 1000 + 86'401, true},
        {"[greeting]\nlast_shown_at = \"1000\"\n", 1000, true},
        {"[other]\nx = 1\n", 1000, true},
        {"[greeting]\nlast_shown_at = 4600\n", 1000, false},  // an hour in the future
        {"[greeting]\nlast_shown_at = -9223372036854775808\n", 9'000'000'000'000'000'000, true},
        {"[greeting]\nlast_shown_at = 9223372036854775807\n", 0, false},
        {"not toml [", 0, true},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        // Tests the first character, so the empty string leaves the home without a cache file.
        if (*c.file) home.write("cache.toml", c.file);
        EXPECT_EQ(greeting_cache::should_show_at(c.now), c.due) << c.file << " at " << c.now;
    }
}

TEST(GreetingCache, MarkShownKeepsOtherKeys) {
    test::TempHome home;
    greeting_cache::mark_shown_at(77);
    EXPECT_EQ(home.read("cache.toml"), "[greeting]\nlast_shown_at = 77\n");
    home.write("cache.toml", "[greeting]\nother = true\nlast_shown_at = 1\n");
    greeting_cache::mark_shown_at(88);
    EXPECT_EQ(home.read("cache.toml"), "[greeting]\nother = true\nlast_shown_at = 88\n");
    // No time has passed since the mark at 88, so the greeting is not due again.
    EXPECT_FALSE(greeting_cache::should_show_at(88));
}

}  // namespace
}  // namespace qarv::utils
