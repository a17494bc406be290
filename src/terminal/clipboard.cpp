#include "terminal/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "common/base64.hpp"
#include "common/fd_io.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "terminal/detached.hpp"
#include "terminal/osc_out.hpp"

namespace qarv::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// SIGPIPE stays blocked while writing to a program that may have gone, and a
// pending one is taken before the mask is restored.
class PipeSignalBlock {
public:
    PipeSignalBlock() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        sigpending(&before_);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~PipeSignalBlock() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        if (!sigismember(&before_, SIGPIPE)) {
            timespec zero{0, 0};
            while (sigtimedwait(&s, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t old_;
    sigset_t before_;
};

// Feeds `text` to the started program and waits for its exit, both bounded by
// `deadline`. A program still running then is killed; it is always reaped.
bool feed_and_wait(pid_t pid, fd_io::UniqueFd& in, std::string_view text, Clock::time_point deadline) {
    fd_io::UniqueFd pidfd(subprocess::open_pidfd(pid));
    bool written = true;
    {
        PipeSignalBlock block;
        std::size_t off = 0;
        while (off < text.size()) {
            std::size_t done = 0;
            const int err = fd_io::write_all(in.get(), text.substr(off), &done);
            off += done;
            if (err == 0) break;
            if (err == EAGAIN) {
                const int ms = remaining_ms(deadline);
                pollfd p[2] = {{in.get(), POLLOUT, 0}, {pidfd.get(), POLLIN, 0}};
                const int rc = ms == 0 ? 0 : ::poll(p, pidfd.get() >= 0 ? 2 : 1, ms);
                if (rc < 0 && errno == EINTR) continue;
                if (rc > 0 && (p[0].revents & POLLOUT) != 0) continue;
                if (rc > 0 && (p[0].revents & (POLLERR | POLLHUP)) == 0 && (p[1].revents & POLLIN) == 0) continue;
                // Time is up, or the program ended or closed its input before reading everything.
                written = false;
                break;
            }
            written = false;  // an error, or a write that wrote nothing
            break;
        }
    }
    in.reset();

    bool exited = false;
    while (!exited) {
        int ms = remaining_ms(deadline);
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            int rc = ::poll(&p, 1, ms);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) break;
            exited = true;
        } else {
            // Without pidfds: poll the exit every few milliseconds.
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (ms == 0) break;
            ::usleep(5000);
        }
    }
    if (!exited) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exited && written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool is_ssh_session(const EnvLookup& env) { return env("SSH_CONNECTION").has_value() || env("SSH_TTY").has_value(); }

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of printable ASCII, tab, LF and CR go over whole.
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 ? !(c == '\t' || c == '\n' || c == '\r') : c >= 0x7F) break;
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i >= text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;  // a dropped control character
            continue;
        }
        const utf8::Decoded d = utf8::decode(text, i);
        if (!d.valid) {
            out += utf8::kReplacementText;
        } else if (d.cp > 0x9F) {
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

bool copy_native(std::string_view text, std::chrono::milliseconds limit) {
    static const std::vector<std::vector<std::string>> kPrograms = {
        {"wl-copy"},
        {"xclip", "-selection", "clipboard"},
        {"xsel", "--clipboard", "--input"},
    };
    for (const auto& argv : kPrograms) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        fd_io::UniqueFd read_end(p[0]);
        fd_io::UniqueFd write_end(p[1]);
        auto child = detached::spawn(argv, read_end.get());
        read_end.reset();
        if (!child) continue;  // not installed, or it could not be started: the next one
        ::fcntl(write_end.get(), F_SETFL, ::fcntl(write_end.get(), F_GETFL) | O_NONBLOCK);
        return feed_and_wait(child->pid, write_end, text, Clock::now() + limit);
    }
    return false;
}

std::string osc52(std::string_view text, bool in_tmux) {
    // The sequence is built in one buffer: the Base64 text is encoded straight into it.
    const std::string_view head = in_tmux ? "\x1bPtmux;\x1b\x1b]52;c;" : "\x1b]52;c;";
    const std::string_view tail = in_tmux ? "\x07\x1b\\" : "\x07";
    std::string seq;
    seq.reserve(head.size() + base64::encoded_size(text.size()) + tail.size());
    seq.append(head);
    base64::append(seq, text);
    seq.append(tail);
    return seq;
}

void copy_osc52(std::string_view text, const EnvLookup& env) { osc_out::write(osc52(text, env("TMUX").has_value())); }

bool copy_to_clipboard(std::string_view text, const EnvLookup& env) {
    if (text.empty()) return false;
    const std::string shown = clean(text);
    if (shown.empty()) return false;
    const bool taken = !is_ssh_session(env) && copy_native(shown);
    copy_osc52(shown, env);
    return taken;
}

}  // namespace qarv::clipboard
