// Frames over a terminal that does not keep up: a pipe whose reader reads only
// when the test says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/recording_io.hpp"
#include "support/slow_pipe.hpp"
#include "support/tui_buffer.hpp"
#include "terminal/screen.hpp"
#include "terminal/terminal.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::screen {
namespace {

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;

// Every cell of the frame holds `c` (12,000 bytes: more than the pipe takes).
test::Paint fill(char c) {
    // `c` is captured by value because the returned function outlives this call.
    return [c](tui::Buffer& b) {
        for (std::uint16_t y = 0; y < kHeight; ++y) b.set_string(0, y, std::string(kWidth, c), tui::Style());
    };
}

void draw(tui::Terminal& term, const test::Paint& paint) {
    term.draw([&](tui::Frame& f) { paint(f.buffer_mut()); });
}

// The bytes of `paint` drawn as the first frame.
std::string reference_first(const test::Paint& paint) {
    // Yields the expected bytes without a pipe in the way. The size must match the other backends
    // here, or the cursor moves and the number of cells would differ.
    tui::TestBackend backend(kWidth, kHeight);
    tui::Terminal term(backend);
    draw(term, paint);
    return backend.take_bytes();
}

TEST(HeldFrames, AFrameWaitsWhileTheLastIsPendingThenTheLatestGoesOutWhole) {
    test::SlowPipe pipe;
    tui::FdWriter writer(pipe.write_fd, true);
    // With holding back on, a flush leaves what the pipe refuses in the writer instead of waiting.
    // Without it the draw below would block, since nothing reads the pipe on another thread.
    writer.hold_back(true);
    tui::AnsiBackend backend(writer, [] { return tui::Size{kWidth, kHeight}; });
    tui::Terminal term(backend);

    draw(term, fill('a'));
    ASSERT_TRUE(backend.pending()) << "the pipe took the whole frame";
    // The pipe is still full at the next frame: that frame is not drawn.
    draw(term, fill('b'));
    EXPECT_TRUE(backend.pending());

    std::string got;
    while (backend.pending()) got += pipe.take();
    // Collects what was still in the pipe when the writer ran empty.
    got += pipe.take();
    EXPECT_EQ(got, reference_first(fill('a'))) << "only the first frame, in full";

    // Once out, the next frame is diffed against the frame the terminal has.
    const test::Paint latest = test::text_at_origin("c");
    draw(term, latest);
    std::string next;
    while (backend.pending()) next += pipe.take();
    next += pipe.take();
    tui::TestBackend ref(kWidth, kHeight);
    // The expected bytes are the change from 'a' to "c". Had the skipped 'b' frame been taken as
    // the previous one, the diff would start from cells the terminal never showed.
    EXPECT_EQ(next, test::second_frame(ref, [&] { return ref.take_bytes(); }, fill('a'), latest));
}

TEST(HeldFrames, WithoutHoldingBackAFlushWaitsUntilAllIsWritten) {
    test::SlowPipe pipe;
    tui::FdWriter writer(pipe.write_fd, true);
    tui::AnsiBackend backend(writer, [] { return tui::Size{kWidth, kHeight}; });
    tui::Terminal term(backend);

    std::string got;
    // The draw blocks once the pipe is full, so another thread has to empty it. `got` belongs to
    // that thread until the join.
    std::thread reader([&] {
        const std::string want = reference_first(fill('a'));
        while (got.size() < want.size()) {
            got += pipe.take();
            std::this_thread::yield();
        }
    });
    draw(term, fill('a'));
    EXPECT_FALSE(backend.pending());
    reader.join();
    EXPECT_EQ(got, reference_first(fill('a')));
}

using test::RecordingIo;

TEST(HeldFrames, TheRestoreWritesTheHeldFrameFirstThenEveryModeByte) {
    test::SlowPipe pipe;
    std::string log;
    auto io = std::make_unique<RecordingIo>(log, terminal::Size{kWidth, kHeight});
    // The raw pointers stay usable after the moves below: ownership passes to `screen`, but the
    // objects keep their addresses. The backend refers to the writer in the same way.
    RecordingIo* recording = io.get();
    auto writer = std::make_unique<tui::FdWriter>(pipe.write_fd, true);
    tui::FdWriter* frames = writer.get();
    auto backend = std::make_unique<tui::AnsiBackend>(*writer, [] { return tui::Size{kWidth, kHeight}; });
    Screen screen(std::move(io), std::move(writer), std::move(backend));
    auto entered = terminal::init(screen.io(), true);
    ASSERT_TRUE(entered);
    recording->frames = frames;
    // Drops the bytes logged while entering the modes, so the checks at the end see only the
    // restore.
    log.clear();

    screen.hold_back_frames(true);
    draw(screen.terminal(), fill('a'));
    ASSERT_TRUE(frames->pending());
    // The frame is still held at this point. With holding back off, writing it out waits for the
    // reader instead of leaving a rest behind.
    screen.hold_back_frames(false);

    const std::string want = reference_first(fill('a'));
    std::string got;
    std::thread reader([&] {
        while (got.size() < want.size()) {
            got += pipe.take();
            std::this_thread::yield();
        }
    });
    // The frame goes to the pipe and the mode bytes to `log`, so their order can't be read from
    // either alone; `frames` was handed to the recorder for that.
    entered->guard.suspend();
    reader.join();
    EXPECT_EQ(got, want);
    EXPECT_EQ(log.find("<frame still held>"), std::string::npos) << log;
    EXPECT_NE(log.find(terminal::kLeaveAltScreen), std::string::npos) << log;
    EXPECT_NE(log.find(terminal::kShowCursor), std::string::npos) << log;
}

}  // namespace
}  // namespace qarv::screen
