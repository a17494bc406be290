/*
 * Checks the path helpers: finding the program's home directory, expanding and collapsing "~",
 * resolving the directories given with --add-dir, and naming the folders that call for a warning.
 * The environment is passed in as a fake, so results do not depend on the variables of the machine
 * that runs the tests. ResolveAddDirs also builds a small directory tree, because it needs real
 * files and links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "common/error.hpp"
#include "support/env.hpp"
#include "utils/paths.hpp"

namespace qarv::utils::paths {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

TEST(Paths, QarvHome) {
    // QARV_HOME is used exactly as given, relative or with a "~" in it, and counts as unset when
    // empty. USERPROFILE stands in only when HOME is absent: an empty HOME gives no home at all,
    // even with USERPROFILE set.
    struct Case {
        Env env;
        std::optional<fs::path> home;
    } cases[] = {
        {{{"QARV_HOME", "rel/~x"}, {"HOME", "/h"}}, fs::path("rel/~x")},
        {{{"QARV_HOME", ""}, {"HOME", "/h"}}, fs::path("/h/.qarv")},
        {{{"HOME", ""}, {"USERPROFILE", "/w"}}, std::nullopt},
        {{{"USERPROFILE", "/w"}}, fs::path("/w/.qarv")},
        {{}, std::nullopt},
    };
    for (const auto& tc : cases) EXPECT_EQ(qarv_home(test::fake_env(tc.env)), tc.home);
}

TEST(Paths, ExpandAndCollapse) {
    auto home = test::fake_env({{"HOME", "/home/u"}});
    // A "~" is expanded when it is the whole text or is followed by a slash. Elsewhere in the
    // path, or before a user name, it is left alone.
    EXPECT_EQ(expand_tilde("~", home), "/home/u");
    EXPECT_EQ(expand_tilde("~/x/y", home), "/home/u/x/y");
    EXPECT_EQ(expand_tilde("~user/x", home), "~user/x");
    EXPECT_EQ(expand_tilde("a/~", home), "a/~");
    // Without a usable home the text comes back unchanged instead of turning into a path under the
    // root.
    EXPECT_EQ(expand_tilde("~/x", test::fake_env({})), "~/x");
    EXPECT_EQ(expand_tilde("~/x", test::fake_env({{"HOME", ""}, {"USERPROFILE", "/w"}})), "~/x");

    // The home must match whole path components, so "/home/user2" is not shortened although it
    // begins with "/home/u". An empty HOME or one that is not UTF-8 leaves the text as it is.
    struct Case {
        Env env;
        const char* text;
        const char* shown;
    } cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u", "~"},
        {{{"HOME", "/home/u"}}, "/home/u/src", "~/src"},
        {{{"HOME", "/home/u"}}, "/home/user2", "/home/user2"},
        {{{"HOME", "/home/u/"}}, "/home/u/src", "/home/u/src"},
        {{{"HOME", ""}}, "", ""},
        {{{"HOME", "/home/\xff"}}, "/home/\xff/a", "/home/\xff/a"},
        {{}, "/home/u", "/home/u"},
    };
    for (const auto& tc : cases) EXPECT_EQ(collapse_home(tc.text, test::fake_env(tc.env)), tc.shown) << tc.text;
}

TEST(Paths, ResolveAddDirs) {
    // The process id in the name keeps test runs at the same time apart.
    fs::path home = fs::temp_directory_path() / ("qarv-paths-test-" + std::to_string(::getpid()));
    fs::create_directories(home / "proj");
    std::ofstream(home / "file.txt") << "x";
    fs::create_directory_symlink(home / "proj", home / "link");
    auto env = test::fake_env({{"HOME", home.native()}});
    // The temporary directory may itself be reached through a link, so the expected path is
    // resolved as well.
    const std::string proj = fs::canonical(home / "proj").native();

    // The link resolves to its target, and order and repeats are kept: three entries in, three
    // out.
    EXPECT_EQ(resolve_add_dirs({"~/proj", home / "link", "~/proj"}, env), (std::vector<std::string>{proj, proj, proj}));
    EXPECT_TRUE(resolve_add_dirs({}, env).empty());

    struct Failing {
        fs::path entry;
        std::string message;
        // A missing path carries the underlying error as a cause, which makes the chain longer
        // than one. A path that exists but is a plain file has no such error behind it.
        bool has_cause;
    } failing[] = {
        {"~/file.txt", "--add-dir path is not a directory: ~/file.txt", false},
        {"~/nope", "--add-dir path does not exist or is not a directory: ~/nope", true},
    };
    for (const auto& tc : failing) {
        try {
            // The valid first entry does not help: one bad entry fails the whole call, and the
            // message shows it as typed, with its "~".
            resolve_add_dirs({"~/proj", tc.entry}, env);
            ADD_FAILURE() << "no error for " << tc.entry;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), tc.message);
            EXPECT_EQ(e.chain().size() > 1, tc.has_cause);
        }
    }
    fs::remove_all(home);
}

TEST(Paths, DangerousDirectories) {
    // The folder itself is meant, not what lies below it: "/usr" has a reason, "/usr/local" has
    // none. A trailing slash makes no difference.
    struct Case {
        const char* cwd;
        std::optional<std::string> reason;
    } cases[] = {
        {"/home/u", "You are in the home directory"},
        {"/home/u/", "You are in the home directory"},
        {"/home/u/Downloads", "You are in the Downloads folder"},
        {"/home/u/Library", "You are in the Library folder"},
        {"/home/u/src", std::nullopt},
        {"/usr", "You are in the System usr folder"},
        {"/usr/local", std::nullopt},
        {"/Library", "You are in the System Library folder"},
        {"/private", "You are in the System private folder"},
        {"/", std::nullopt},
    };
    for (const auto& tc : cases) EXPECT_EQ(dangerous_directory_reason_at(tc.cwd, "/home/u"), tc.reason) << tc.cwd;
    EXPECT_EQ(dangerous_directory_reason(test::fake_env({})), std::nullopt);  // HOME unset
}

}  // namespace
}  // namespace qarv::utils::paths
