#include "mcp/mcp_command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <asio/io_context.hpp>

#include "support/scratch.hpp"

namespace qarv::mcp_command {
namespace {

using namespace std::chrono_literals;

// Runs the command in this process against qarv-replay with `fixture`; what it
// printed comes back through temporary files.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Rewinds because the file position stands after what was written. Appending by count keeps zero
// bytes, and the file is closed here, so a stream can be drained just once.
std::string drain(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// A stream passed as `out` stays the caller's: it is neither read nor closed here, and `ran.out`
// stays empty. `dir` lives to the end of the function, so it outlasts the run that needs the
// fixture file.
Ran run_with(const std::string& fixture, McpCommand command, std::FILE* out = nullptr) {
    test::ScratchDir dir;
    Launch launch;
    launch.program = QARV_REPLAY_BIN;
    launch.args = {dir.write("server.json", fixture).native()};
    std::FILE* own_out = out ? nullptr : std::tmpfile();
    Console console{out ? out : own_out, std::tmpfile()};
    asio::io_context io;
    Ran ran;
    ran.status = test::run_to_end(io, run(std::move(command), launch, console));
    if (own_out) ran.out = drain(own_out);
    ran.err = drain(console.err);
    return ran;
}

Add add_of(std::string url, bool login) {
    Add a;
    a.url = std::move(url);
    a.login = login;
    return a;
}

TEST(McpCommandLimits, ShortenedLimitsEndTheRun) {
    // Long enough for the stand-in to start and answer under the sanitizers on a busy
    // machine; the unanswered calls then end the run at these limits.
    ScopedLimits limits({5s, 5s});
    struct {
        const char* what;
        std::string fixture;
        McpCommand command;
        std::string out;
        std::string err;
    } cases[] = {
        {"initialize unanswered", R"({"replies": [{"method": "initialize", "noReply": true}]})", Remove{"x"}, "",
         "qarv mcp: initialize timed out: deadline has elapsed\n"},
        {"remove unanswered", R"({"replies": [{"method": "mcp_catalog/remove", "noReply": true}]})", Remove{"x"}, "",
         "qarv mcp: mcp_catalog/remove timed out: deadline has elapsed\n"},
        {"login unanswered",
         R"({"replies": [{"method": "mcp_catalog/add", "result": {"name": "srv", "created": true}},
                         {"method": "mcp_catalog/login", "noReply": true}]})",
         add_of("https://srv.test/mcp", true), "Added MCP server `srv`.\n",
         "qarv mcp: OAuth login failed: OAuth login timed out: deadline has elapsed\n"
         "Run `/mcp login srv` to authenticate.\n"},
        {"login refused",
         R"({"replies": [{"method": "mcp_catalog/add", "result": {"name": "srv"}},
                         {"method": "mcp_catalog/login", "error": {"code": -32001, "message": "denied"}}]})",
         add_of("https://srv.test/mcp", true), "MCP server `srv` is already configured.\n",
         "qarv mcp: OAuth login failed: mcp_catalog/login failed: [-32001] denied\n"
         "Run `/mcp login srv` to authenticate.\n"},
    };
    // A failed login still leaves the add's line on standard output, as the add was answered
    // before it, but the status is 1. `created` picks that line: true gives `Added`, and the
    // refused case omits it and gets `already configured`.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ran ran = run_with(c.fixture, c.command);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
    }
}

TEST(McpCommandLimits, TheConstantsHoldWithoutAnOverride) {
    EXPECT_EQ(mcp_command::limits().request, rt::Clock::duration(30s));
    EXPECT_EQ(mcp_command::limits().login, rt::Clock::duration(300s));
    {
        // The pair is request, then login, so login reads 2s until the block ends.
        ScopedLimits shorter({1s, 2s});
        EXPECT_EQ(mcp_command::limits().login, rt::Clock::duration(2s));
    }
    EXPECT_EQ(mcp_command::limits().login, rt::Clock::duration(300s));
}

TEST(McpCommandOutput, ABrokenStandardOutputFailsTheCommand) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With the read end closed, writing fails with EPIPE. A short line can sit in the stream's
    // buffer until a flush, so the command has to flush and check the result before it settles its
    // status; the removal itself succeeded.
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    Ran ran = run_with(R"({"replies": [{"method": "mcp_catalog/remove", "result": {"removed": true}}]})",
                       Remove{"x"}, out);
    std::fclose(out);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "qarv mcp: write standard output: Broken pipe\n");
}

TEST(McpCommandText, VisibleAndMayOpen) {
    EXPECT_EQ(visible("a\x1b[1mb\tc\n\x7f"), "a\\u{1b}[1mb\\u{9}c\\u{a}\\u{7f}");
    // Escaping goes beyond ASCII: bytes C2 9B are the control character U+009B, and E2 80 AE is
    // U+202E, which overrides text direction. The printable C3 A9 stays as it is.
    EXPECT_EQ(visible("\xc2\x9b x \xc3\xa9 \xe2\x80\xae"), "\\u{9b} x \xc3\xa9 \xe2\x80\xae");
    EXPECT_EQ(visible("bad\xff"), "bad\xef\xbf\xbd");
    struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://a.test/", true}, {"http://a.test/", true},   {"HTTP://a.test/", true},
        {"vscode://x", false},      {"file:///etc", false},     {"javascript:alert(1)", false},
        {"https", false},           {"https://a\x1b.test", false}, {"https://a\xc2\x85.test", false},
        {"https://a.test/\xff", false}, {"httpsx://a", false},
    };
    // The scheme must be http or https in full, in either case, so `httpsx` is refused; so is a
    // URL holding a control character or invalid UTF-8.
    for (const auto& c : cases) EXPECT_EQ(may_open(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace qarv::mcp_command
