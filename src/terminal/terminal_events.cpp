/*
 * Reads a terminal in a coroutine and sends the decoded input to a channel. Each pass waits for
 * input, a timer, a resize, a cancel or the receiver's end, then reads bytes, decodes them, passes
 * the events through the input filter and sends what comes out. `Reader` and the coroutine share a
 * `Wake`: the reader sets its flag and signals its descriptor to cancel, and the coroutine drops
 * the sender in it to tell `stop` that it has ended.
 */
#include "terminal/terminal_events.hpp"

#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "terminal/terminal_input_filter.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <system_error>

namespace qarv::terminal_events {
namespace {

constexpr std::string_view kTarget = "qarv_rs::terminal_events";
using Clock = std::chrono::steady_clock;
using filter_t = terminal_input_filter::TerminalInputFilter;

std::shared_ptr<Wake> make_wake() {
    auto wake = std::make_shared<Wake>();
    // May be -1 on failure; the reader then still works, with cancelling seen through the flag
    // alone.
    wake->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto [tx, rx] = rt::oneshot<bool>();
    wake->ended_tx.emplace(std::move(tx));
    wake->ended_rx.emplace(std::move(rx));
    return wake;
}

// The read takes the eventfd's counter back to zero, so one signal is seen once; the flag stays
// set. The descriptor is non-blocking, so an unsignalled one just fails the read.
bool wake_requested(const Wake& wake, int fd) {
    if (wake.cancelled) return true;
    std::uint64_t value = 0;
    return fd >= 0 && ::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value) && value != 0;
}

std::optional<tui::Resize> window_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return tui::Resize{ws.ws_col, ws.ws_row};
}

// `Nothing` keeps the loop going; `End` and `Failed` finish it once the events at hand are sent.
enum class ReadResult { Bytes, Nothing, End, Failed };


asio::awaitable<void> run(EventSender events, Source source, std::shared_ptr<Wake> wake) {
    using namespace asio::experimental::awaitable_operators;
    // Errors come back as values instead of exceptions. Any finished wait, failed or not,
    // therefore ends the combined wait below, and the read then shows what happened.
    constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto ex = co_await asio::this_coro::executor;

    // Takes over `source.fd`, which is closed when this coroutine ends.
    asio::posix::stream_descriptor tty(ex, source.fd);
    // Without a wake-up descriptor (none could be made, for instance when the
    // process is out of descriptors) there is nothing to wait on: `cancel`
    // then takes effect at the next tick instead, and the task still sleeps.
    const int wake_fd = wake->fd >= 0 ? ::dup(wake->fd) : -1;
    asio::posix::stream_descriptor waker(ex);
    if (wake_fd >= 0) waker.assign(wake_fd);
    const bool wakeable = waker.is_open();
    asio::steady_timer timer(ex);
    std::optional<asio::signal_set> winch;
    if (source.watch_resize) winch.emplace(ex, SIGWINCH);
    std::error_code ignored;
    // The read below is tried whatever ended the wait, so it must not block when no input is
    // there.
    tty.native_non_blocking(true, ignored);

    tui::InputDecoder decoder;
    filter_t filter;
    auto next_tick = Clock::now() + kTick;
    std::optional<Clock::time_point> escape_deadline;
    std::array<char, 4096> buf{};

    try {
        while (true) {
            // The filter's tick runs only while it holds events (and, without a
            // wake-up descriptor, always: `cancel` is seen on it).
            const bool ticking = filter.holding() || !wakeable;
            // The furthest time point stands for no tick: the timer then does not fire by itself.
            auto wake_at = ticking ? next_tick : Clock::time_point::max();
            if (escape_deadline) wake_at = std::min(wake_at, *escape_deadline);
            timer.expires_at(wake_at);
            bool resized = false;
            constexpr auto readable = asio::posix::descriptor_base::wait_read;
            // The receiver's end wakes the task too: with no tick running,
            // nothing else would.
            if (winch && wakeable) {
                // The values follow the order of the operands, since the result's index is the
                // operand that finished. `kResized` is 3 here but 2 in the branch without a waker,
                // so a new operand must go into the enum at the same place.
                enum Outcome : std::size_t { kReadable, kWoken, kTimer, kResized, kClosed };
                auto which = co_await (tty.async_wait(readable, token) || waker.async_wait(readable, token) ||
                                       timer.async_wait(token) || winch->async_wait(token) || events.closed());
                resized = which.index() == kResized;
            } else if (winch) {
                enum Outcome : std::size_t { kReadable, kTimer, kResized, kClosed };
                auto which = co_await (tty.async_wait(readable, token) || timer.async_wait(token) ||
                                       winch->async_wait(token) || events.closed());
                resized = which.index() == kResized;
            } else if (wakeable) {
                co_await (tty.async_wait(readable, token) || waker.async_wait(readable, token) ||
                          timer.async_wait(token) || events.closed());
            } else {
                co_await (tty.async_wait(readable, token) || timer.async_wait(token) || events.closed());
            }

            // 1. The receiver is gone, or the reader was cancelled.
            if (events.is_closed() || wake_requested(*wake, wake_fd)) break;

            std::vector<tui::Event> out;
            auto now = Clock::now();
            // 2. The filter tick; missed ticks are skipped (and while the tick
            // is not armed, its schedule moves on without it).
            if (now >= next_tick) {
                filter.flush_expired(now);
                // Moves on by whole ticks, keeping the rhythm: when 2.5 ticks late, the division
                // gives 2, so 3 ticks are added and the next one is half a tick ahead.
                next_tick += kTick * ((now - next_tick) / kTick + 1);
            }
            // 3. The terminal.
            std::vector<tui::Event> decoded;
            ReadResult result = ReadResult::Nothing;
            ssize_t n = ::read(source.fd, buf.data(), buf.size());
            if (n > 0) {
                result = ReadResult::Bytes;
                decoded = decoder.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
                // New bytes settle or extend what was pending, so the old deadline goes; a fresh
                // one is set only if the decoder still waits for more.
                escape_deadline.reset();
                if (decoder.wants_timeout()) escape_deadline = now + kEscapeWait;
            } else if (n == 0) {
                result = ReadResult::End;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                result = ReadResult::Failed;
                observability::log(observability::Level::Warn, kTarget, "terminal event stream failed",
                                   {{"error", std::string(std::strerror(errno))}});
            }
            // Only when no bytes came on this pass: input that arrived in time is decoded together
            // with the pending part instead.
            if (result == ReadResult::Nothing && escape_deadline && now >= *escape_deadline) {
                decoded = decoder.flush_timeout();
                escape_deadline.reset();
            }
            if (resized) {
                // Placed after the events decoded from the bytes, and sent through the filter like
                // them. If the size cannot be read, the resize is left out.
                if (auto size = window_size(source.fd)) decoded.emplace_back(*size);
            }
            for (auto& ev : decoded) {
                // One event can give none, one or several, as the filter may hold some back. The
                // reply is collected after each push.
                for (auto& passed : filter.push(std::move(ev), now)) out.push_back(std::move(passed));
                if (auto reply = filter.take_reply(); reply && source.colour_replies) source.colour_replies(*reply);
            }

            bool receiver_gone = false;
            for (auto& ev : out) {
                auto sent = co_await events.send(std::move(ev));
                // A failed send means that the receiver is gone, so the rest is dropped.
                if (!sent) {
                    receiver_gone = true;
                    break;
                }
            }
            // Checked after the sends, so events from the last pass still reach the receiver.
            if (receiver_gone || result == ReadResult::End || result == ReadResult::Failed) break;
        }
    } catch (const std::exception& e) {
        observability::log(observability::Level::Warn, kTarget, "terminal event stream failed",
                           {{"error", std::string(e.what())}});
    }
    // The sender goes with this frame: the receiver drains, then sees the end.
    wake->ended_tx.reset();
}

void start(const asio::any_io_executor& ex, EventSender events, Source source,
           std::shared_ptr<Wake> wake) {
    // The coroutine takes its arguments by value, so they live in its frame for as long as it
    // runs.
    rt::spawn(ex, run(std::move(events), source, std::move(wake)));
}

}  // namespace

Wake::~Wake() {
    if (fd >= 0) ::close(fd);
}

void Reader::cancel() const noexcept {
    if (!wake_) return;
    // Set before the signal, so the task finds the flag when it wakes. Without a descriptor the
    // flag is all there is, and the next tick sees it.
    wake_->cancelled = true;
    if (wake_->fd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_->fd, &one, sizeof one);
}

// Cancels, then waits until the coroutine has dropped its sender. No value is sent on this
// channel; its closing is the message.
asio::awaitable<void> Reader::stop() const {
    cancel();
    if (!wake_ || !wake_->ended_rx) co_return;
    // Moved out before the wait, so a second `stop` finds it empty and returns at once, without
    // waiting for the end.
    rt::OneShotReceiver<bool> ended = std::move(*wake_->ended_rx);
    wake_->ended_rx.reset();
    (void)co_await ended.recv();
}

Reader spawn(const asio::any_io_executor& ex, EventSender events, Source source) {
    // Shared by the coroutine and the `Reader`; the descriptor is closed when the last of them
    // lets go.
    auto wake = make_wake();
    start(ex, std::move(events), source, wake);
    return Reader(std::move(wake));
}

Reader spawn(const asio::any_io_executor& ex, EventSender events, ColourReplies colour_replies) {
    // A separate open of the terminal, so the reader closes its own descriptor and its
    // non-blocking flag does not touch standard input.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        observability::log(observability::Level::Warn, kTarget, "terminal event stream failed",
                           {{"error", std::string(std::strerror(errno))}});
        // No task is started and `events` is dropped on return, so the receiver sees the end of
        // the stream instead of waiting for input.
        return Reader();
    }
    return spawn(ex, std::move(events), Source{fd, true, std::move(colour_replies)});
}

}  // namespace qarv::terminal_events
