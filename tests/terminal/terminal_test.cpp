/*
 * Checks the exact bytes, and their order, that terminal setup and teardown send through
 * TerminalIo, with a recorder in place of a real terminal. init switches raw mode on, enters the
 * alternate screen, sets the modes and the title, and returns a guard with the size. The guard's
 * suspend undoes this, resume sets it up again, and its destructor restores if it is still active.
 * An init that fails part way must undo what it had done.
 */
#include "terminal/terminal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::terminal {
namespace {

// Records every byte, with markers for flushes and raw-mode changes; a write
// containing `fail_on` fails.
class RecordingIo final : public TerminalIo {
public:
    std::string log;
    std::string fail_on;

    std::error_code write(std::string_view bytes) override {
        // The empty check is needed because find with an empty string matches at 0 and would fail
        // every write. A failed write logs nothing.
        if (!fail_on.empty() && bytes.find(fail_on) != std::string_view::npos)
            return std::make_error_code(std::errc::io_error);
        log.append(bytes);
        return {};
    }
    std::error_code flush() override {
        log += "<flush>";
        return {};
    }
    std::error_code enable_raw() override {
        log += "<raw on>";
        return {};
    }
    std::error_code disable_raw() override {
        log += "<raw off>";
        return {};
    }
    std::error_code size(Size& out) override {
        out = Size{100, 30};
        return {};
    }
};

const std::string kModesOn = std::string(kMouseOn) + "\x1b[?2004h\x1b[?1004h<flush>";
// The keyboard modes: the enhancement flag, then xterm's modifyOtherKeys.
const std::string kPush = "\x1b[>1u\x1b[>4;2m<flush>";
const std::string kTitleOn = "\x1b]0;Qarv\x07<flush>";
// The modes go off while still raw, then raw mode ends, and after that line wrap, the main screen
// and the cursor come back and the title is emptied.
const std::string kRestoreAfterPop =
    "\x1b]22;default\x07<flush>\x1b[?1004l\x1b[?2004l" + std::string(kMouseOff) +
    "<flush><raw off>\x1b[?7h\x1b[?1049l<flush>\x1b[?25h\x1b]0;\x07<flush>";
// Undoes kPush in reverse: modifyOtherKeys first, then the enhancement flag.
const std::string kPop = "\x1b[>4;0m\x1b[<1u<flush>";

TEST(TerminalGuard, InitSuspendResumeReleaseBytes) {
    for (bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replay" : "normal");
        RecordingIo io;
        {
            auto entered = init(io, replay);
            ASSERT_TRUE(entered);
            EXPECT_EQ(entered->size.columns, 100);
            EXPECT_EQ(entered->size.rows, 30);
            // In replay the keyboard modes are not pushed, so they must not be popped either.
            const std::string push = replay ? "" : kPush;
            const std::string pop = replay ? "" : kPop;
            EXPECT_EQ(io.log, "<raw on>\x1b[?1049h\x1b[?7l<flush>" + kModesOn + push + kTitleOn);

            TerminalGuard& guard = entered->guard;
            EXPECT_EQ(guard.keyboard_pushed(), !replay);
            io.log.clear();
            guard.suspend();
            guard.suspend();  // once only
            EXPECT_EQ(io.log, pop + kRestoreAfterPop);
            EXPECT_FALSE(guard.active());

            io.log.clear();
            ASSERT_FALSE(guard.resume());
            // Unlike init, resume also hides the cursor and leaves the title unwritten.
            EXPECT_EQ(io.log, "<raw on>\x1b[?1049h\x1b[?7l\x1b[?25l<flush>" + kModesOn + push);

            io.log.clear();
            guard.suspend();
            EXPECT_EQ(io.log, pop + kRestoreAfterPop);
            io.log.clear();
            release(io);
            EXPECT_EQ(io.log, "\x1b[?25h<flush>");
            io.log.clear();
        }
        // Dropping a suspended guard writes nothing more.
        EXPECT_EQ(io.log, "");
    }
}

TEST(TerminalGuard, DroppingAnActiveGuardRestores) {
    RecordingIo io;
    {
        // The inner block ends before io does, because the guard's destructor still writes to it.
        auto entered = init(io, false);
        ASSERT_TRUE(entered);
        io.log.clear();
    }
    EXPECT_EQ(io.log, kPop + kRestoreAfterPop);
}

TEST(TerminalGuard, InitFailureUndoesWhatWasDone) {
    struct Case {
        const char* fail_on;
        std::string expected;
    };
    // The restore's own empty title does not contain "ESC ]0;Qarv", so that write gets through in
    // the first case.
    const Case cases[] = {
        // The title cannot be written: everything is undone and the cursor shown.
        {"\x1b]0;Qarv", "<raw on>\x1b[?1049h\x1b[?7l<flush>" + kModesOn + kPush + kPop + kRestoreAfterPop + "\x1b[?25h<flush>"},
        // The alternate screen cannot be entered: raw mode is switched off again.
        {"\x1b[?1049h", "<raw on><raw off>"},
    };
    for (const auto& c : cases) {
        RecordingIo io;
        io.fail_on = c.fail_on;
        auto entered = init(io, false);
        EXPECT_FALSE(entered);
        EXPECT_EQ(io.log, c.expected);
    }
}

}  // namespace
}  // namespace qarv::terminal
