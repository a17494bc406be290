// A terminal that does not keep up: a pipe of one page whose write end does
// not block and whose reader reads only when the test says so.
#pragma once

#include <string>

namespace qarv::test {

struct SlowPipe {
    int read_fd = -1;
    int write_fd = -1;  // for the writer under test, which closes it

    SlowPipe();
    ~SlowPipe();
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;

    // What the pipe holds now, leaving it empty.
    std::string take();
    // Writes filler until the pipe takes no more.
    void fill_up();
};

}  // namespace qarv::test
