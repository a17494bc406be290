/*
 * Checks copying to the clipboard along its two routes: an OSC 52 sequence written to the
 * terminal, and a clipboard program fed on its standard input. Small shell scripts take the place
 * of the programs, with PATH pointed at their directory, while a writer hook captures the
 * sequence. The returned flag speaks for the program alone: the sequence goes out for any text
 * left after cleaning, even when the copy returns false. PATH and the writer are shared by the
 * whole process, so each fixture has to put them back.
 */
#include "terminal/clipboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/env.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins.hpp"
#include "terminal/osc_out.hpp"

namespace qarv::clipboard {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Stand-in clipboard programs on PATH: each records its standard input in
// "<name>.in" and exits with the given status.
class StandIns {
public:
    // PATH holds nothing but the scratch directory, which hides real clipboard programs and is why
    // the scripts call /bin/cat and /bin/sleep by full path.
    StandIns() : path_("PATH", dir_.path().string()) {
        osc_out::set_writer([this](std::string_view b) { written += b; });
    }
    // The writer captured this object, so it has to be removed before written is destroyed.
    ~StandIns() { osc_out::set_writer({}); }

    void add(const std::string& name, const std::string& body) {
        auto p = dir_.write(name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    void add_recorder(const std::string& name, int status) {
        add(name, "/bin/cat > '" + (dir_.path() / (name + ".in")).string() + "'\nexit " + std::to_string(status));
    }
    // No file means that the program did not run. The shell creates the file before cat starts, so
    // a run with empty input gives "" instead.
    std::optional<std::string> received(const std::string& name) const {
        auto p = dir_.path() / (name + ".in");
        if (!fs::exists(p)) return std::nullopt;
        return slurp(p);
    }
    const fs::path& dir() const { return dir_.path(); }

    std::string written;

private:
    // Declared before path_ because members are built in this order and path_ is initialised from
    // this directory.
    test::ScratchDir dir_;
    test::ScopedEnv path_;
};

// waitid succeeds while a child exists, running or not yet reaped, and fails once there is none.
// WNOHANG keeps it from blocking and WNOWAIT leaves the child's status to be collected.
bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

const EnvLookup kLocal = test::fake_env({});

// A program that started has had the text, so its failure is final: with wl-copy exiting 1, xclip
// is not tried and the copy returns false.
TEST(Clipboard, TheFirstProgramThatStartsIsTheOnlyOneUsed) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> programs;  // installed stand-ins and their exit status
        bool taken;
        std::string receiver;  // who got the text ("" nobody)
    };
    const std::vector<Case> cases = {
        {"wl-copy first", {{"wl-copy", 0}, {"xclip", 0}}, true, "wl-copy"},
        {"xclip when wl-copy is missing", {{"xclip", 0}, {"xsel", 0}}, true, "xclip"},
        {"xsel last", {{"xsel", 0}}, true, "xsel"},
        {"a failing wl-copy is not followed by xclip", {{"wl-copy", 1}, {"xclip", 0}}, false, "wl-copy"},
        {"nothing installed", {}, false, ""},
    };
    for (const auto& c : cases) {
        StandIns s;
        for (const auto& [name, status] : c.programs) s.add_recorder(name, status);
        EXPECT_EQ(copy_to_clipboard("alpha beta", kLocal), c.taken) << c.name;
        for (const char* name : {"wl-copy", "xclip", "xsel"}) {
            if (name == c.receiver) {
                EXPECT_EQ(s.received(name), "alpha beta") << c.name;
            } else {
                EXPECT_FALSE(s.received(name)) << c.name << ": " << name << " ran";
            }
        }
        EXPECT_EQ(s.written, "\x1b]52;c;YWxwaGEgYmV0YQ==\x07") << c.name;
    }
}

// Programs planted in the workspace never take the text, and the one that does
// gets nothing the `.env` file set.
TEST(Clipboard, ProgramsComeFromPathWithoutTheDotenvVariables) {
    // The shared helper, not the class above. Its planted wl-copy and xclip would be preferred
    // over xsel if they were found, so xsel getting the text shows that they were passed over.
    test::StandIns s;
    osc_out::set_writer([](std::string_view) {});
    s.plant("wl-copy");
    s.plant("xclip");
    s.add("xsel", "/bin/cat > /dev/null");
    EXPECT_TRUE(copy_to_clipboard("alpha", kLocal));
    osc_out::set_writer({});
    ASSERT_TRUE(s.wait_for("xsel"));
    EXPECT_EQ(s.argv("xsel"), (std::vector<std::string>{(s.trusted() / "xsel").string(), "--clipboard", "--input"}));
    EXPECT_EQ(s.env_value("xsel", test::StandIns::kDotenvOnly), std::nullopt);
    EXPECT_EQ(s.env_value("xsel", test::StandIns::kInherited), "kept");
    EXPECT_FALSE(s.planted_ran("wl-copy"));
    EXPECT_FALSE(s.planted_ran("xclip"));
}

TEST(Clipboard, RemoteSessionsAndEmptyTextStartNothing) {
    StandIns s;
    s.add_recorder("wl-copy", 0);
    // The second environment has an empty SSH_CONNECTION: being set is enough to count as remote,
    // whatever the value.
    for (const auto& env : {test::fake_env({{"SSH_TTY", "/dev/pts/3"}}), test::fake_env({{"SSH_CONNECTION", ""}})}) {
        s.written.clear();
        EXPECT_FALSE(copy_to_clipboard("x", env));
        EXPECT_FALSE(s.received("wl-copy"));
        EXPECT_EQ(s.written, "\x1b]52;c;eA==\x07");
    }
    s.written.clear();
    EXPECT_FALSE(copy_to_clipboard("", kLocal));
    EXPECT_FALSE(copy_to_clipboard("\x1b\x07", kLocal));  // nothing left to show
    EXPECT_EQ(s.written, "");
    EXPECT_FALSE(s.received("wl-copy"));
}

// For tmux the sequence is wrapped in a passthrough string, in which the inner ESC is doubled.
TEST(Clipboard, SequenceBytesPlainAndForTmux) {
    EXPECT_EQ(osc52("hi", false), "\x1b]52;c;aGk=\x07");
    EXPECT_EQ(osc52("hi", true), "\x1bPtmux;\x1b\x1b]52;c;aGk=\x07\x1b\\");
    EXPECT_EQ(osc52("", false), "\x1b]52;c;\x07");
    std::string big(3 * 1024 * 1024 + 1, 'a');  // more than one encoding block
    const std::string seq = osc52(big, false);
    // Seven bytes of prefix, four characters for each started group of three, and the closing BEL:
    // 3145729 bytes give 1048577 groups, so 4194316 in total.
    EXPECT_EQ(seq.size(), 7 + 4 * ((big.size() + 2) / 3) + 1);
    EXPECT_EQ(seq.substr(seq.size() - 5), "YQ==\x07");  // one byte left over

    StandIns s;
    copy_to_clipboard("hi", test::fake_env({{"TMUX", "/tmp/tmux-1000/default,1,0"}, {"SSH_TTY", "x"}}));
    EXPECT_EQ(s.written, "\x1bPtmux;\x1b\x1b]52;c;aGk=\x07\x1b\\");
}

TEST(Clipboard, ControlCharactersAreDroppedExceptTabAndLineEnds) {
    // The last character has the bytes 94 and 80, which look like C1 controls on their own, so the
    // text must be decoded before it is filtered. The literal is split after \x7f because the e
    // would be read as another hex digit.
    EXPECT_EQ(clean("a\x1b[201~b\tc\r\nd\x7f" "e\xc2\x9b" "f\xe2\x94\x80"), "a[201~b\tc\r\ndef\xe2\x94\x80");
    EXPECT_EQ(clean("\x01g\xffh\x1b"), "g\xef\xbf\xbdh");  // a broken byte shows as U+FFFD
    StandIns s;
    s.add_recorder("wl-copy", 0);
    EXPECT_TRUE(copy_to_clipboard("x\x1b[201~y", kLocal));
    EXPECT_EQ(s.received("wl-copy"), "x[201~y");
}

TEST(Clipboard, AHangingProgramIsKilledAndReapedWithinTheLimit) {
    StandIns s;
    // With exec the sleep takes over the shell's process, so killing that one process leaves
    // nothing running.
    s.add("wl-copy", "exec /bin/sleep 30");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(copy_to_clipboard("text", kLocal));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(has_children());
    EXPECT_EQ(s.written, "\x1b]52;c;dGV4dA==\x07");
}

TEST(Clipboard, ProgramsRunInASessionOfTheirOwnAndTheirChildrenOutliveThem) {
    StandIns s;
    const auto stat = s.dir() / "stat";
    const auto alive = s.dir() / "alive";
    // Like wl-copy: read the text, leave a child behind that keeps it, exit.
    s.add("wl-copy", "/bin/cat > /dev/null\n/bin/cat /proc/$$/stat > '" + stat.string() +
                         "'\n( /bin/sleep 1; echo yes > '" + alive.string() + "' ) &\nexit 0");
    EXPECT_TRUE(copy_to_clipboard("text", kLocal));
    // The sixth field of the stat line is the session id, and it equals the pid only for a session
    // leader. Splitting on spaces works because the name wl-copy has none.
    std::istringstream fields(slurp(stat));
    std::string pid, comm, state, ppid, pgrp, session;
    fields >> pid >> comm >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, pid);
    EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0)));
    // Polls for up to 5 seconds. The child writes its file after a one-second sleep, so the file
    // appears only if it outlived the script that started it.
    for (int i = 0; i < 100 && !fs::exists(alive); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_FALSE(has_children());
}

}  // namespace
}  // namespace qarv::clipboard
