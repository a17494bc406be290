/*
 * Captures what code prints when its output is a pipe or a terminal, and scans such bytes for
 * control sequences. The body runs in a forked child with both output streams on the chosen sink,
 * so changes it makes to memory are lost to the test. The parent reads while the child runs, which
 * keeps a long output from blocking on a full sink, and it reaps the child before returning.
 */
#include "support/written_to.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace qarv::test {

std::string written_to(Sink sink, const std::function<void()>& body) {
    int read_fd = -1;
    int write_fd = -1;
    if (sink == Sink::Terminal) {
        // Setup failures come back as text, so a test comparing the output shows them.
        if (::openpty(&read_fd, &write_fd, nullptr, nullptr, nullptr) != 0) return "<no pty>";
        termios mode{};
        ::tcgetattr(write_fd, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(write_fd, TCSANOW, &mode);
    } else {
        int fds[2];
        if (::pipe(fds) != 0) return "<no pipe>";
        read_fd = fds[0];
        write_fd = fds[1];
    }
    // Anything still buffered would be copied by fork and printed again by the child, into the
    // captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(read_fd);
        ::dup2(write_fd, STDOUT_FILENO);
        ::dup2(write_fd, STDERR_FILENO);
        ::close(write_fd);
        body();
        // Needed because _exit does not flush stdio buffers.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(write_fd);
    std::string out;
    char buf[4096];
    bool ended = false;
    for (;;) {
        pollfd fd{read_fd, POLLIN, 0};
        // The timeout lets the loop notice the child's end even if a process it started still
        // holds the write end open and no end of file comes.
        const int ready = ::poll(&fd, 1, 100);
        if (ready > 0) {
            const ssize_t n = ::read(read_fd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // the end of the pipe, or EIO once the pty's other side is closed
        }
        if (ready < 0 && errno == EINTR) continue;
        // Nothing to read: done once the child has ended and nothing came since.
        if (ended) break;
        // Does not stop at once: one more poll collects bytes written between the timeout and the
        // child's exit.
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    }
    ::close(read_fd);
    // Reaches a child not yet reaped, after end of file or a read error, and blocks until it
    // exits.
    if (!ended) ::waitpid(pid, nullptr, 0);
    return out;
}

// Describes the first hit and its byte offset, or returns "" when there is none. Colour and style
// sequences, newlines and tabs are let through.
std::string terminal_hazard(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, which would make 0xC2 negative and break the comparisons
        // below.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            std::size_t j = i + 1;
            if (j >= bytes.size() || bytes[j] != '[') return "an escape at byte " + std::to_string(i);
            std::string params;
            for (++j; j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';'); ++j)
                params += bytes[j];
            if (j >= bytes.size() || bytes[j] != 'm') return "a CSI other than SGR at byte " + std::to_string(i);
            // The added semicolons make 8 match as a whole parameter: "0;8" becomes ";0;8;" and
            // hits, "38" becomes ";38;" and does not.
            if ((";" + params + ";").find(";8;") != std::string::npos) return "concealed text at byte " + std::to_string(i);
            // Continues after the final 'm': for ESC "[31m" at 0, i becomes 4.
            i = j;
        } else if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
            return "control " + std::to_string(b) + " at byte " + std::to_string(i);
        } else if (b == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            // UTF-8 encodes U+0080 to U+009F as C2 80 to C2 9F; a no-break space, C2 A0, is
            // outside that range.
            return "a C1 control at byte " + std::to_string(i);
        }
    }
    return {};
}

}  // namespace qarv::test
