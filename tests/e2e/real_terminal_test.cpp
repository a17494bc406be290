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
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// Puts tmux between the terminal and qarv: a server of the test's own, no
// status line, the pane's title the window's, then `options`.
void put_tmux_between(std::vector<std::string>& terminal, std::optional<TmuxServer>& tmux,
                      const qarv::test::ScratchDir& scratch, const std::string& options) {
    tmux.emplace(scratch.path() / "tmux.sock");
    const fs::path conf = scratch.write("tmux.conf", options +
                                                         "set -g status off\n"
                                                         "set -g set-titles on\n"
                                                         "set -g set-titles-string '#T'\n");
    terminal.insert(terminal.end(), {"tmux", "-S", tmux->socket.native(), "-f", conf.native(), "new-session"});
}

// qarv in `terminal` on the display, started; false when its first screen or
// the terminal's window did not come.
bool started_in(qarv::test::QarvSession& run, const VirtualDisplay& display) {
    // The keyboard modes went out before the app-server was started.
    return run.wait_sent("config/read", 1, 30s) &&
           display.xdotool({"search", "--sync", "--onlyvisible", "--class", "xterm", "mousemove", "--window", "%1",
                            "40", "40"});
}

qarv::test::QarvOptions in_terminal(std::string fixture, const VirtualDisplay& display,
                                    std::vector<std::string> terminal) {
    return {.fixture = std::move(fixture),
            .env = {{"DISPLAY", display.name()}},
            .unset = {"TMUX", "TMUX_PANE"},
            .terminal = std::move(terminal)};
}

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
    if (road.tmux) put_tmux_between(terminal, tmux, scratch, "set -g extended-keys on\n");
    for (auto& arg : then_cat(exited, typed)) terminal.push_back(std::move(arg));
    qarv::test::QarvSession run(in_terminal(kTitledAnswer, display, terminal));
    ASSERT_TRUE(started_in(run, display)) << run.record_text();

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

// A long answer of paragraphs with wide characters, a table and code, streamed
// in small chunks; its last step names the session "Answered".
std::string long_answer_fixture() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        text += "## Part " + n + "\n\nParagraph " + n + " 中文字 runs on for a while so that it wraps at the "
                "width of the terminal, with **bold** and `code` words, 界 at part " + n + ".\n\n";
        if (i % 3 == 0) text += "| name | value |\n|---|---|\n| row-" + n + " | " + n + " |\n\n";
        if (i % 4 == 0) text += "```python\ndef part_" + n + "():\n    return " + n + "  # the part\n```\n\n";
    }
    nlohmann::json reply = nlohmann::json::parse(kTitledAnswer);
    reply["agent"]["replies"][0]["text"] = text;
    reply["agent"]["chunkSize"] = 48;
    reply["agent"]["chunkDelayMs"] = 4;
    return reply.dump();
}

// The text of xterm's screen, dumped to a file by a key bound to print-immediate.
class ScreenDump {
public:
    explicit ScreenDump(fs::path prefix) : prefix_(std::move(prefix)) {}

    std::vector<std::string> resources() const {
        return {"-xrm", "XTerm*printFileImmediate: " + prefix_.native(), "-xrm", "XTerm*printOptsImmediate: 1",
                "-xrm", "XTerm*VT100.translations: #override <Key>F12: print-immediate()"};
    }

    // The screen as it stands once two dumps in a row agree; empty when none could be read.
    std::string settled(const VirtualDisplay& display) const {
        std::string last;
        for (int i = 0; i < 40; ++i) {
            std::string now = dump(display);
            if (!now.empty() && now == last) return now;
            last = std::move(now);
            std::this_thread::sleep_for(300ms);
        }
        return {};
    }

private:
    // Blanks written and cells never written look the same, but xterm prints
    // the first and leaves the second out.
    static std::string without_trailing_blanks(const std::string& text) {
        std::string out;
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            std::size_t last = end;
            while (last > from && text[last - 1] == ' ') --last;
            out.append(text, from, last - from);
            out += '\n';
            from = end + 1;
        }
        return out;
    }

    std::string dump(const VirtualDisplay& display) const {
        for (const auto& e : fs::directory_iterator(prefix_.parent_path()))
            if (e.path().filename().native().starts_with(prefix_.filename().native())) fs::remove(e.path());
        if (!display.key("F12")) return {};
        for (int i = 0; i < 100; ++i) {
            for (const auto& e : fs::directory_iterator(prefix_.parent_path())) {
                if (!e.path().filename().native().starts_with(prefix_.filename().native())) continue;
                std::this_thread::sleep_for(100ms);  // written whole
                return without_trailing_blanks(qarv::test::read_file(e.path()));
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    fs::path prefix_;
};

// Scrolled frames write only what moved (a scroll region where rows moved by
// whole rows); what the terminal shows must be what a full redraw shows: the
// screen after a resize to one row more and back, which clears and draws every
// cell again. At the end of an answer streamed with the view following it and
// scrolled meanwhile, scrolled up, then back down.
TEST_P(RealTerminal, ScrolledScreensAreTheScreensOfAFullRedraw) {
    const TerminalRoad& road = GetParam();
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no X server: " << display.problem();

    qarv::test::ScratchDir scratch;
    const ScreenDump screen(scratch.path() / "screen-");
    std::vector<std::string> terminal = {"xterm", "-geometry", "100x30+0+0", "+sb"};
    for (auto& r : screen.resources()) terminal.push_back(std::move(r));
    terminal.push_back("-e");
    std::optional<TmuxServer> tmux;
    if (road.tmux) put_tmux_between(terminal, tmux, scratch, "");
    qarv::test::QarvSession run(in_terminal(long_answer_fixture(), display, terminal));
    ASSERT_TRUE(started_in(run, display)) << run.record_text();
    const auto press = [&](const std::string& key, int times) {
        for (int i = 0; i < times; ++i) ASSERT_TRUE(display.key(key));
    };
    const auto resize = [&](int rows) {
        return display.xdotool({"search", "--onlyvisible", "--class", "xterm", "windowsize", "--usehints", "%1", "100",
                                std::to_string(rows)});
    };
    const auto expect_redraw_shows_the_same = [&](const std::string& when) {
        const std::string drawn = screen.settled(display);
        ASSERT_FALSE(drawn.empty()) << when << ": no screen dump";
        ASSERT_TRUE(resize(31));
        (void)screen.settled(display);
        ASSERT_TRUE(resize(30));
        const std::string redrawn = screen.settled(display);
        EXPECT_EQ(drawn, redrawn) << when;
    };

    ASSERT_TRUE(display.type("show me"));
    ASSERT_TRUE(display.key("Return"));
    ASSERT_TRUE(run.wait_sent("session/turn/enqueue", 1, 20s)) << run.record_text();
    std::this_thread::sleep_for(1s);  // part of the answer is in
    press("shift+Up", 3);
    std::this_thread::sleep_for(1s);
    press("shift+Down", 6);
    ASSERT_TRUE(display.xdotool({"search", "--sync", "--name", "^Answered$"}));
    expect_redraw_shows_the_same("the end of the answer");
    press("shift+Up", 4);
    expect_redraw_shows_the_same("scrolled up");
    press("shift+Down", 2);
    expect_redraw_shows_the_same("scrolled back down part of the way");
}

INSTANTIATE_TEST_SUITE_P(Roads, RealTerminal,
                         ::testing::Values(TerminalRoad{"xterm", false, "a\nb\n"}, TerminalRoad{"tmux", true, "ab\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
