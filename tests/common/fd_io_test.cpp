/*
 * Tests the loops that write a whole buffer and read a descriptor to its end, first against a
 * scripted writer that needs no kernel, then over real pipes. Both calls give 0 or an error
 * number, and both keep their progress on failure: the write in `done`, the read in what it has
 * appended to the string. A read without a limit ends only when the pipe's write end is closed, so
 * the order of closing matters in these tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "common/fd_io.hpp"

namespace qarv::fd_io {
namespace {

// Owns both ends of a pipe. -1 marks an end that is closed or never opened, so an early
// close_write and the destructor together close the descriptor once.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) r = fds[0], w = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (r >= 0) ::close(r);
        r = -1;
    }
    void close_write() {
        if (w >= 0) ::close(w);
        w = -1;
    }
};

// A writer that takes a few bytes a call and is interrupted every other call,
// then gives `last` (errno `last_errno`) once `stop_after` bytes are taken.
struct StutteringWriter {
    std::string* sink;
    std::size_t stop_after;
    long last;
    int last_errno;
    int calls = 0;
    long operator()(const char* data, std::size_t size) {
        // The count goes up first: calls 1, 3 and 5 reach the sink, calls 2, 4 and 6 fail before
        // touching it.
        if (++calls % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        if (sink->size() >= stop_after) {
            errno = last_errno;
            return last;
        }
        // With stop_after 10 the calls take 3, 3, 3 and 1 bytes. The subtraction cannot wrap, as a
        // full sink has returned above.
        const std::size_t n = std::min({size, std::size_t{3}, stop_after - sink->size()});
        sink->append(data, n);
        return static_cast<long>(n);
    }
};

TEST(FdIoWrite, GoesOnAfterShortWritesAndInterruptions) {
    struct Case {
        const char* name;
        std::size_t stop_after;  // bytes the writer takes before it gives `last`
        long last;
        int last_errno;
        int result;
    };
    const std::string bytes = "twenty-three bytes long";
    const Case cases[] = {
        {"all written", bytes.size(), 0, 0, 0},
        {"write that wrote nothing", 7, 0, 0, kWroteNothing},
        {"would block", 10, -1, EAGAIN, EAGAIN},
        {"broken pipe", 0, -1, EPIPE, EPIPE},
    };
    for (const Case& c : cases) {
        std::string sink;
        StutteringWriter writer{&sink, c.stop_after, c.last, c.last_errno};
        // A value no row expects, so a call that leaves `done` unset fails the check.
        std::size_t done = 99;
        EXPECT_EQ(write_all_with(writer, bytes, &done), c.result) << c.name;
        EXPECT_EQ(done, std::min(c.stop_after, bytes.size())) << c.name;
        EXPECT_EQ(sink, bytes.substr(0, done)) << c.name;
    }
}

TEST(FdIoWrite, WritesMoreThanAPipeHoldsAndReportsABadDescriptor) {
    Pipe pipe;
    // 1 MiB is more than a Linux pipe holds by default, so the write blocks until the reader
    // thread drains it.
    const std::string bytes(1 << 20, 'x');
    std::string received;
    std::thread reader([&] {
        EXPECT_EQ(read_all(pipe.r, received), 0);
    });
    std::size_t done = 0;
    EXPECT_EQ(write_all(pipe.w, bytes, &done), 0);
    EXPECT_EQ(done, bytes.size());
    // The reader waits for end of file, so joining before this close would hang.
    pipe.close_write();
    reader.join();
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(write_all(-1, "x"), EBADF);
    EXPECT_EQ(write_all(-1, ""), 0);  // nothing to write: no call is made
}

TEST(FdIoRead, AppendsUpToTheLimitAndKeepsWhatCameBeforeAnError) {
    {
        Pipe pipe;
        ASSERT_EQ(write_all(pipe.w, "hello world"), 0);
        pipe.close_write();
        std::string out = ">";
        EXPECT_EQ(read_all(pipe.r, out), 0);
        EXPECT_EQ(out, ">hello world");
    }
    {
        Pipe pipe;
        ASSERT_EQ(write_all(pipe.w, "hello world"), 0);
        std::string out;
        EXPECT_EQ(read_all(pipe.r, out, 5), 0);  // the writer is still open: the limit ends it
        EXPECT_EQ(out, "hello");
    }
    {
        Pipe pipe;
        ASSERT_EQ(write_all(pipe.w, "partial"), 0);
        ::fcntl(pipe.r, F_SETFL, O_NONBLOCK);
        std::string out;
        // The pipe is empty but its writer is still open, so a non-blocking read fails instead of
        // waiting.
        EXPECT_EQ(read_all(pipe.r, out), EAGAIN);
        EXPECT_EQ(out, "partial");
    }
    std::string out;
    EXPECT_EQ(read_all(-1, out), EBADF);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qarv::fd_io
