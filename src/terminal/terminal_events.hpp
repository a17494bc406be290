// The terminal-input task: reads the terminal, decodes its bytes into input
// events, passes them through the colour-reply filter and forwards them, in
// order, over a bounded channel to the event loop.
//
//   auto [tx, rx] = rt::channel<tui::Event>(terminal_events::kChannelCapacity);
//   auto reader = terminal_events::spawn(ex, std::move(tx));   // reads /dev/tty
//   ... co_await rx.recv() ...
//   reader.cancel();   // stop reading before a plain console prompt reads the terminal
//   co_await reader.stop();   // cancel, then wait until the task has ended
//
// The task sleeps on its sources, polled in this order after each wake-up: the
// channel closed (or `cancel`), the 100 ms filter tick, then the terminal
// (bytes, a window-size change, or the quiet wait that turns a lone ESC into
// Esc). The tick runs only while the filter holds events, so an idle terminal
// never wakes the task. Sends wait while the channel is full; nothing is dropped while the
// receiver lives. The task ends when the channel is closed, `cancel` is called,
// the terminal reports end of input, or a read fails (logged as a warning); on
// every ending it drops its sender, so the receiver drains what is queued and
// then sees the end, and closes its descriptor.
#pragma once

#include "rt/channel.hpp"
#include "rt/oneshot.hpp"
#include "tui/input.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qarv::terminal_events {

using EventSender = rt::Sender<tui::Event>;
using EventReceiver = rt::Receiver<tui::Event>;

inline constexpr std::size_t kChannelCapacity = 256;
inline constexpr std::chrono::milliseconds kTick{100};
// How long a held ESC (or a cut sequence) waits for the rest before it is
// decoded on its own.
inline constexpr std::chrono::milliseconds kEscapeWait{50};

// Called on the task with each colour reply the filter took out of the key
// stream ("ESC ]11;rgb:R/G/B BEL" for the background).
using ColourReplies = std::function<void(std::string_view reply)>;

struct Source {
    int fd = -1;               // readable descriptor, owned by the task from here on
    bool watch_resize = true;  // SIGWINCH gives a Resize event with the size of `fd`
    ColourReplies colour_replies;
};

// What `Reader::cancel` sets: a flag the task looks at after every wake-up, and
// an eventfd that wakes it at once (-1 when none could be made: the task then
// sees the flag at its next tick).
struct Wake {
    int fd = -1;
    bool cancelled = false;
    // Dropped by the task as it ends; `Reader::stop` waits on the other end.
    std::optional<rt::OneShotSender<bool>> ended_tx;
    std::optional<rt::OneShotReceiver<bool>> ended_rx;
    Wake() = default;
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    ~Wake();
};

// Stops the task promptly from outside.
class Reader {
public:
    Reader() = default;
    explicit Reader(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}
    // Asks the task to end without reading more input. Safe to call repeatedly,
    // also after the task has ended.
    void cancel() const noexcept;
    // Cancels and returns once the task has ended (at once when it already
    // has, or when there is no task). Loop thread only; the first call waits.
    asio::awaitable<void> stop() const;

private:
    std::shared_ptr<Wake> wake_;
};

// Spawns the task reading `source`.
Reader spawn(const asio::any_io_executor& ex, EventSender events, Source source);

// Spawns the task on the controlling terminal ("/dev/tty", opened anew so its
// non-blocking flag never reaches the shell's descriptor). When the terminal
// cannot be opened the sender is dropped at once.
Reader spawn(const asio::any_io_executor& ex, EventSender events, ColourReplies colour_replies = {});

}  // namespace qarv::terminal_events
