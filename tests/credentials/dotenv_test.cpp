/*
 * Checks the parsing of .env text and the loading of such a file into the process environment. The
 * parser tests compare returned entries only, while the load tests write a file under a temporary
 * QARV_HOME and then read the variables, the list of keys the load has set, the child environment
 * and the redaction of secrets. These are shared by the whole process, so the fixture clears its
 * variables and the key list around each test.
 */
#include "credentials/dotenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/env.hpp"
#include "common/secrets.hpp"

namespace qarv::credentials::dotenv {
namespace {

struct LineCase {
    const char* line;
    // None means the line gives no entry at all, not an entry with an empty value.
    std::optional<Entry> expected;
};

// White space before a # starts a comment only after some value text: "some value   # comment"
// loses its end, a#b stays whole, and "KEY= #x" gives "#x". The export prefix needs a space after
// it; with a tab it stays part of the key.
TEST(Dotenv, ParsesOneLine) {
    // Double quotes turn \n, \t and \" into the characters they stand for and leave an unknown
    // escape such as \q as it is. Single quotes undo \' but keep \n and \" as two characters.
    // After the closing quote only white space or a comment may follow, so trailing junk drops the
    // line.
    const LineCase cases[] = {
        {"KEY=value", Entry{"KEY", "value"}},
        {"export KEY2=w", Entry{"KEY2", "w"}},
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"# note", std::nullopt},
        {"KEY = some value   # comment", Entry{"KEY", "some value"}},
        {"KEY=a#b", Entry{"KEY", "a#b"}},
        {"KEY= #x", Entry{"KEY", "#x"}},
        {"KEY=", std::nullopt},
        {"URL=a=b=c", Entry{"URL", "a=b=c"}},
        {"KEY=\"a b\"  # c", Entry{"KEY", "a b"}},
        {"KEY='a b'  # c", Entry{"KEY", "a b"}},
        {"KEY=\"a b\"#c", Entry{"KEY", "a b"}},
        {"KEY=\"a b\" junk", std::nullopt},
        {"KEY=\"abc", std::nullopt},
        {"KEY=\"", std::nullopt},
        {"KEY=''", std::nullopt},
        {"KEY=\"\"", std::nullopt},
        {"MY KEY=v", Entry{"MY KEY", "v"}},
        {"export\tKEY=v", Entry{"export\tKEY", "v"}},
        {"=v", std::nullopt},
        {"no equals sign", std::nullopt},
        {"KEY=\"a\\nb\"", Entry{"KEY", "a\nb"}},
        {"KEY='a\\nb'", Entry{"KEY", "a\\nb"}},
        {"KEY='it\\'s'", Entry{"KEY", "it's"}},
        {"KEY='say \\\"hi'", Entry{"KEY", "say \\\"hi"}},
        {"KEY=\"say \\\"hi\\\"\"", Entry{"KEY", "say \"hi\""}},
        {"KEY=\"abc\\\\\"", std::nullopt},  // the second backslash escapes the quote
        {"KEY=\"\\q\\t\"", Entry{"KEY", "\\q\t"}},
        {"KEY=v\xc2\xa0#c", Entry{"KEY", "v"}},  // no-break space counts as white space
        {"\xe3\x80\x80KEY=v", Entry{"KEY", "v"}},
    };
    for (const auto& c : cases) {
        auto entries = parse(c.line);
        if (c.expected) {
            // Fatal, because entries[0] is read next.
            ASSERT_EQ(entries.size(), 1u) << c.line;
            EXPECT_EQ(entries[0], *c.expected) << c.line;
        } else {
            EXPECT_TRUE(entries.empty()) << c.line;
        }
    }
}

TEST(Dotenv, ParsesLinesInOrderWithCrlfAndNoContinuation) {
    // The carriage return does not end up in the value of the first A, and the repeated A stays a
    // second entry, since parsing does not merge duplicates.
    auto entries = parse("A=1\r\nB=\"open\nC=closed\"\nA=2\nD=4");
    // A quoted value never continues: the opening line is skipped and the
    // next line stands on its own (here an unquoted value ending in a quote).
    std::vector<Entry> expected{{"A", "1"}, {"C", "closed\""}, {"A", "2"}, {"D", "4"}};
    EXPECT_EQ(entries, expected);
}

// Points QARV_HOME at a scratch directory for each test. The directory name depends on the process
// id alone, so tests of one process share it and TearDown has to remove it.
class DotenvLoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qarv-dotenv-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const char* old = std::getenv("QARV_HOME");
        // Copied before setenv runs, because the pointer from getenv may not stay valid after the
        // environment changes.
        if (old) old_home_ = old;
        ::setenv("QARV_HOME", dir_.c_str(), 1);
        // A value inherited from outside would count as already set and keep the file's value from
        // being applied.
        for (const char* k : kKeys) ::unsetenv(k);
    }
    void TearDown() override {
        // Restores the difference between a variable that was unset and one that had a value.
        if (old_home_)
            ::setenv("QARV_HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("QARV_HOME");
        for (const char* k : kKeys) ::unsetenv(k);
        clear_dotenv_set_keys();
        std::filesystem::remove_all(dir_);
    }
    // Replaces the whole file. Binary mode keeps bytes such as 0xff as given, and the temporary
    // stream closes at the end of the statement, so the text is on disk before the load.
    void write(const std::string& text) { std::ofstream(dir_ / ".env", std::ios::binary) << text; }
    static std::string env(const char* k) {
        const char* v = std::getenv(k);
        // Keeps an unset variable distinct from one set to the empty string.
        return v ? v : "<unset>";
    }

    static constexpr const char* kKeys[] = {"QARV_T_A", "QARV_T_B", "QARV_T_C", "QARV_T_D"};
    std::filesystem::path dir_;
    std::optional<std::string> old_home_;
};

TEST_F(DotenvLoad, SetsOnlyAbsentOrEmptyVariablesAndRemembersThem) {
    ::setenv("QARV_T_B", "from-shell", 1);
    ::setenv("QARV_T_C", "", 1);
    // The first line for A wins, because A is no longer empty when the second is reached. B keeps
    // its shell value, and C, set but empty, takes the one from the file.
    write("QARV_T_A=first\nQARV_T_A=second\nQARV_T_B=file\nQARV_T_C=file-c\n");
    load_dotenv_values();
    EXPECT_EQ(env("QARV_T_A"), "first");
    EXPECT_EQ(env("QARV_T_B"), "from-shell");
    EXPECT_EQ(env("QARV_T_C"), "file-c");
    EXPECT_EQ(dotenv_set_keys(), (std::vector<std::string>{"QARV_T_A", "QARV_T_C"}));
}

TEST_F(DotenvLoad, ItsVariablesAreHiddenFromChildrenAndItsValuesFromLogs) {
    ::setenv("QARV_T_B", "from-the-shell", 1);
    write("QARV_T_A=a-value-of-the-file\nQARV_T_B=b-value-of-the-file\n");
    load_dotenv_values();
    const auto env = child_environment();
    EXPECT_EQ(std::find(env.begin(), env.end(), "QARV_T_A=a-value-of-the-file"), env.end());
    // B came from the shell, so children still receive it although the file names it too.
    EXPECT_NE(std::find(env.begin(), env.end(), "QARV_T_B=from-the-shell"), env.end());
    // The file's value for B is redacted as well, although it was never put into the environment.
    EXPECT_EQ(secrets::redact("a-value-of-the-file b-value-of-the-file", "*"), "* *");
    secrets::forget_all();
}

TEST_F(DotenvLoad, LoadReplacesOrEmptiesTheRememberedList) {
    write("QARV_T_A=1\n");
    load_dotenv_values();
    EXPECT_EQ(dotenv_set_keys(), std::vector<std::string>{"QARV_T_A"});
    write("QARV_T_D=4\n");
    load_dotenv_values();
    // The list holds what the latest load set, so A is gone from it rather than joined by D.
    EXPECT_EQ(dotenv_set_keys(), std::vector<std::string>{"QARV_T_D"});
    write("QARV_T_B=\xff\n");  // not UTF-8: nothing applies
    load_dotenv_values();
    EXPECT_TRUE(dotenv_set_keys().empty());
    EXPECT_EQ(env("QARV_T_B"), "<unset>");
    std::filesystem::remove(dir_ / ".env");
    write("QARV_T_A=1\n");
    load_dotenv_values();
    std::filesystem::remove(dir_ / ".env");
    // A missing file is accepted too, and leaves the list empty.
    load_dotenv_values();
    EXPECT_TRUE(dotenv_set_keys().empty());
}

}  // namespace
}  // namespace qarv::credentials::dotenv
