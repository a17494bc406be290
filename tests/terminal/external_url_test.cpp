/*
 * Checks which targets may be opened and what opening one does. The first tests feed tables to the
 * URL filter and to the file URL parser. The later ones go through open and open_file, where
 * QARV_E2E_ACTION_LOG decides the route: when set, an accepted target becomes a line in that file,
 * and when unset, xdg-open is started from PATH. Each of those tests sets or clears the variable
 * itself, so the caller's environment can't pick the route.
 */
#include "terminal/external_url.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins.hpp"

namespace qarv::external_url {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// waitid succeeds while a child exists, running or not, and fails with ECHILD when there is none.
// WNOWAIT leaves an exited child unreaped, so this probe can't do the reaping that the tests are
// looking for.
bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ExternalUrl, AcceptsOnlyKnownSchemesWithoutControlCharacters) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // Schemes match in either case and must start the string. U+0085 is well-formed UTF-8 but
    // still a control character, so it is refused, while the é in the last row passes.
    const std::vector<Case> cases = {
        {"https://example.com/a?b=c", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"http://x", true},
        {"vscode://file/a", true},
        {"vscode-insiders://x", true},
        {"javascript:alert(1)", false},
        {"mailto:a@b.c", false},
        {"example.com/no-colon", false},
        {"-https://x", false},
        {"https://x/\nrm", false},
        {"https://x/\x7f", false},
        {"https://x/\xc2\x85", false},  // C1
        {"https://x/\xff", false},      // not UTF-8
        {"https://x/caf\xc3\xa9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptable_url(c.url), c.accepted) << c.url;
}

TEST(ExternalUrl, FileUrlsAreCheckedByHostAndPath) {
    struct Case {
        std::string target;
        std::optional<std::string> path;
    };
    // The host must be empty or localhost, in either case. The path is percent-decoded, so %20
    // becomes a space; a bad escape, a decoded NUL or a raw newline yields no path, and a fragment
    // is cut off.
    const std::vector<Case> cases = {
        {"file:///tmp/a%20b.png", "/tmp/a b.png"},
        {"file://localhost/tmp/a.png", "/tmp/a.png"},
        {"FILE://LOCALHOST/tmp/a.png#frag", "/tmp/a.png"},
        {"file://other-host/tmp/a.png", std::nullopt},
        {"/tmp/a.png", std::nullopt},
        {"file:relative/a.png", std::nullopt},
        {"file:///tmp/a%zz", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file:///tmp/a\nb", std::nullopt},
        {"https:///tmp/a.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_path(c.target), c.path) << c.target;
}

TEST(ExternalUrl, TheActionLogGetsOneLinePerOpenAndNothingElse) {
    test::ScratchDir dir;
    const auto log = dir.path() / "actions.jsonl";
    test::ScopedEnv env("QARV_E2E_ACTION_LOG", log.string());
    const auto program = dir.write("run.sh", "#!/bin/sh\n");
    // The execute bit is what makes run.sh a program rather than a document.
    fs::permissions(program, fs::perms::owner_all);
    const auto entry = dir.write("app.desktop", "[Desktop Entry]\n");
    const auto picture = dir.write("a b.png", "png");

    open("HTTPS://example.com/\"q\"");
    open("javascript:alert(1)");
    open_file("file://" + program.string());  // opening it would run it
    open_file("file://" + entry.string());
    open_file(picture.string());  // a bare path
    open_file("file://" + dir.path().string() + "/a%20b.png");

    // Of the six calls only the first and the last leave a line. The URL is logged as it was
    // given, with %20 still encoded and its quotes escaped for JSON.
    EXPECT_EQ(slurp(log), "{\"kind\":\"open_url\",\"url\":\"HTTPS://example.com/\\\"q\\\"\"}\n"
                          "{\"kind\":\"open_url\",\"url\":\"file://" + dir.path().string() + "/a%20b.png\"}\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ExternalUrl, WithoutTheLogTheOpenerGetsTheTargetAsItsOnlyArgumentAndIsReaped) {
    test::ScratchDir dir;
    test::ScopedEnv no_log("QARV_E2E_ACTION_LOG", std::nullopt);
    const auto args = dir.path() / "args";
    // The script records its argument count and first argument. A shell in between would split the
    // target at the space or act on `;` and `$(x)`; the expected `1|` shows it arrived whole.
    const auto opener = dir.write("xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + args.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    // PATH holds just the scratch directory, so the script can use only shell builtins such as
    // printf.
    test::ScopedEnv path("PATH", dir.path().string());

    open("https://example.com/a b;$(x)");
    // Waits up to 100 × 50 ms = 5 s. The file can exist before its text is written, so the loop
    // also waits for the child to be reaped.
    for (int i = 0; i < 100 && (!fs::exists(args) || has_children()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slurp(args), "1|https://example.com/a b;$(x)");
    EXPECT_FALSE(has_children());
}

TEST(ExternalUrl, TheOpenerComesFromPathWithoutTheDotenvVariables) {
    test::ScopedEnv no_log("QARV_E2E_ACTION_LOG", std::nullopt);
    test::StandIns s;
    s.plant("xdg-open");
    {
        // Found only in the workspace: missing, nothing is started.
        test::LogCapture log;
        open("https://example.com/");
        EXPECT_TRUE(log.has(log::Level::Warn, "failed to open url err=No such file or directory"));
        EXPECT_FALSE(has_children());
    }

    s.add("xdg-open");
    open("https://example.com/");
    ASSERT_TRUE(s.wait_for("xdg-open"));
    // The first argument is the full path of the program, which shows which copy was run.
    EXPECT_EQ(s.argv("xdg-open"), (std::vector<std::string>{(s.trusted() / "xdg-open").string(), "https://example.com/"}));
    EXPECT_EQ(s.env_value("xdg-open", test::StandIns::kDotenvOnly), std::nullopt);
    // An inherited variable must survive, so passing an empty environment would fail here.
    EXPECT_EQ(s.env_value("xdg-open", test::StandIns::kInherited), "kept");
    EXPECT_FALSE(s.planted_ran("xdg-open"));
}

}  // namespace
}  // namespace qarv::external_url
