// A terminal that does not keep up: a pipe of one page, or a pseudo-terminal,
// whose write end does not block and whose reader reads only when the test
// says so.
#pragma once

#include <string>

namespace qarv::test {

struct SlowPipe {
    enum class Kind { Pipe, Pty };

    int read_fd = -1;   // a pty's master side
    int write_fd = -1;  // for the writer under test, which closes it (a pty's terminal side, raw)

    explicit SlowPipe(Kind kind = Kind::Pipe);
    ~SlowPipe();
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;

    // What the pipe holds now, leaving it empty.
    std::string take();
    // Writes filler until the pipe takes no more.
    void fill_up();
};

}  // namespace qarv::test
