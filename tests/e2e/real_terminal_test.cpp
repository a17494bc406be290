// qarv in a real terminal emulator: xterm on a virtual X server, its keys
// pressed through the X server as a user presses them. Shift+Enter and Ctrl+J
// break the line and send nothing, Enter sends the lines as one prompt, two
// Ctrl+C quit, and the shell gets a plain terminal back: Shift+Enter there is
// a plain Enter (or nothing) again and a click types nothing. Once with qarv
// straight in xterm, once with tmux (extended keys on) between them. Skipped
// where no X server starts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/qarv_session.hpp"
#include "support/child_pipe.hpp"
#include "support/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using qarv::test::ChildPipe;
namespace fs = std::filesystem;

// Xvfb on the first free display, which it picks and reports itself.
class VirtualDisplay {
public:
    VirtualDisplay() {
        try {
            server_.emplace(ChildPipe::spawn(
                {.argv = {"/usr/bin/env", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}}));
        } catch (const std::exception& e) {
            problem_ = e.what();
            return;
        }
        if (auto number = server_->read_line(ChildPipe::Stream::Stdout, 20s); number && !number->empty()) {
            name_ = ":" + *number;
            return;
        }
        problem_ = "Xvfb did not start";
        if (auto err = server_->read_to_end(ChildPipe::Stream::Stderr, 2s)) problem_ += ": " + *err;
    }

    ~VirtualDisplay() {
        if (!server_) return;
        server_->kill_group(SIGTERM);
        (void)server_->wait_exit(5s);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }
    // Why there is no display; empty when there is one.
    const std::string& problem() const { return problem_; }

    // Runs xdotool on the display; false when it failed or did not end in time.
    bool xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/env", "xdotool"});
        ChildPipe tool = ChildPipe::spawn({.argv = std::move(args), .env_set = {{"DISPLAY", name_}}});
        return tool.wait_exit(30s) == 0;
    }
    bool type(const std::string& text) const { return xdotool({"type", "--delay", "20", text}); }
    bool key(const std::string& name) const { return xdotool({"key", name}); }

private:
    std::optional<ChildPipe> server_;
    std::string name_;
    std::string problem_;
};

// The answer's last step names the session "Answered", so the window title
// says when qarv has seen the turn end: while a turn runs it has a ">> " mark.
constexpr const char* kTitledAnswer = R"({"agent": {"replies": [{"text": "Two lines, one prompt.", "steps": [
  {"type": "notify", "method": "session/updated",
   "params": {"patch": [{"op": "replace", "path": "/title", "value": "Answered"}]}}]}]}})";

// Run after qarv by the terminal: qarv's exit status goes to `exited`, then
// `cat -v` copies what is typed into `typed` until Ctrl+D.
std::vector<std::string> then_cat(const fs::path& exited, const fs::path& typed) {
    return {"/bin/sh", "-c", "\"$@\"; echo $? >'" + exited.native() + "'; exec cat -v >'" + typed.native() + "'", "sh"};
}

// A tmux server of the test's own, ended with the test.
struct TmuxServer {
    fs::path socket;
    explicit TmuxServer(fs::path path) : socket(std::move(path)) {}
    TmuxServer(const TmuxServer&) = delete;
    ~TmuxServer() {
        ChildPipe end = ChildPipe::spawn({.argv = {"/usr/bin/env", "tmux", "-S", socket.native(), "kill-server"}});
        (void)end.wait_exit(10s);
    }
};

struct TerminalRoad {
    const char* name;
    bool tmux;
    // What `cat -v` got from "a", Shift+Enter, a click, "b", Enter: Shift+Enter
    // is a plain CR again; tmux, whose pane asks for no extended keys, drops it.
    const char* typed_after;
};

void PrintTo(const TerminalRoad& road, std::ostream* os) { *os << road.name; }

class RealTerminal : public ::testing::TestWithParam<TerminalRoad> {};

TEST_P(RealTerminal, ShiftEnterBreaksTheLineAndTheShellGetsAPlainTerminalBack) {
    const TerminalRoad& road = GetParam();
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no X server: " << display.problem();

    qarv::test::ScratchDir scratch;
    const fs::path exited = scratch.path() / "exited";
    const fs::path typed = scratch.path() / "typed";
    std::vector<std::string> terminal = {"xterm", "-geometry", "100x30+0+0", "+sb", "-e"};
    std::optional<TmuxServer> tmux;
    if (road.tmux) {
        tmux.emplace(scratch.path() / "tmux.sock");
        const fs::path conf = scratch.write("tmux.conf",
                                            "set -g extended-keys on\n"
                                            "set -g status off\n"
                                            // The pane's title becomes the window's.
                                            "set -g set-titles on\n"
                                            "set -g set-titles-string '#T'\n");
        terminal.insert(terminal.end(), {"tmux", "-S", tmux->socket.native(), "-f", conf.native(), "new-session"});
    }
    for (auto& arg : then_cat(exited, typed)) terminal.push_back(std::move(arg));
    qarv::test::QarvSession run({.fixture = kTitledAnswer,
                                 .env = {{"DISPLAY", display.name()}},
                                 .unset = {"TMUX", "TMUX_PANE"},
                                 .terminal = terminal});
    // The keyboard modes went out before the app-server was started.
    ASSERT_TRUE(run.wait_sent("config/read", 1, 30s)) << run.record_text();
    ASSERT_TRUE(display.xdotool({"search", "--sync", "--onlyvisible", "--class", "xterm", "mousemove", "--window",
                                 "%1", "40", "40"}));

    ASSERT_TRUE(display.type("line one"));
    ASSERT_TRUE(display.key("shift+Return"));
    ASSERT_TRUE(display.type("line two"));
    ASSERT_TRUE(display.key("ctrl+j"));
    ASSERT_TRUE(display.type("line three"));
    ASSERT_TRUE(display.key("Return"));
    ASSERT_TRUE(run.wait_sent("session/turn/enqueue", 1, 20s)) << run.record_text();
    const auto sent = run.sent_params("session/turn/enqueue");
    ASSERT_EQ(sent.size(), 1u) << "the line breaks sent nothing\n" << run.record_text();
    EXPECT_EQ(sent[0]["entries"][0]["content"][0]["text"], "line one\nline two\nline three") << run.record_text();

    // The turn has ended for qarv once the title is the session's without the mark.
    ASSERT_TRUE(display.xdotool({"search", "--sync", "--name", "^Answered$"}));
    ASSERT_TRUE(display.key("ctrl+c"));
    ASSERT_TRUE(display.key("ctrl+c"));
    ASSERT_TRUE(run.screen().wait_until([&] { return qarv::test::read_file(exited) == "0\n"; }, 20s))
        << "two Ctrl+C quit\n" << run.record_text();

    ASSERT_TRUE(display.type("a"));
    ASSERT_TRUE(display.key("shift+Return"));
    ASSERT_TRUE(display.xdotool({"click", "1"}));
    ASSERT_TRUE(display.type("b"));
    ASSERT_TRUE(display.key("Return"));
    ASSERT_TRUE(display.key("ctrl+d"));
    const bool closed = run.wait_exit(20s).has_value();
    EXPECT_EQ(qarv::test::read_file(typed), road.typed_after);
    EXPECT_TRUE(closed) << "Ctrl+D ends cat, and the terminal closes";
}

INSTANTIATE_TEST_SUITE_P(Roads, RealTerminal,
                         ::testing::Values(TerminalRoad{"xterm", false, "a\nb\n"}, TerminalRoad{"tmux", true, "ab\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
