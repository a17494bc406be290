// Writable: a descriptor's room for more bytes, as a select source.
//
//   rt::Writable out(ex, fd);             // the descriptor stays the caller's
//   auto arm = sel.on_writable(out, [&] { write_on(); });
//   sel.set_enabled(arm, bytes_held);     // armed only while bytes wait
//
// `ready()` asks poll(2) without waiting: true when the descriptor takes bytes
// now, or has failed or hung up (the write that follows says how). While a
// select parks on the source, one wait for writability runs on the descriptor
// and wakes it; the wait is started only then. A descriptor of -1 is never
// ready. A descriptor the runtime cannot watch (a regular file) is always
// writable, so no wait is needed. Loop thread only.
#pragma once

#include <poll.h>

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "rt/detail/wait.hpp"

namespace qarv::rt {

class Writable {
  public:
    Writable(const asio::any_io_executor& ex, int fd) : fd_(fd), state_(std::make_shared<State>(ex)) {}
    ~Writable() {
        if (!state_->watched) return;
        asio::error_code ec;
        state_->descriptor.cancel(ec);
        (void)state_->descriptor.release();  // the descriptor stays open
    }
    Writable(const Writable&) = delete;
    Writable& operator=(const Writable&) = delete;

    bool ready() const {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
    }

    // For select: wakes `parker` once the descriptor takes more bytes.
    void subscribe(detail::WaitList::Entry& entry, detail::Parker& parker) {
        if (fd_ < 0) return;
        entry.attach(state_->waiting, parker);
        if (state_->waiting_now || state_->unwatchable) return;
        if (!state_->watched) {
            asio::error_code ec;
            state_->descriptor.assign(fd_, ec);
            if (ec) {
                state_->unwatchable = true;
                return;
            }
            state_->watched = true;
        }
        state_->waiting_now = true;
        state_->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                      [state = state_](const asio::error_code&) {
                                          state->waiting_now = false;
                                          state->waiting.wake_all();
                                      });
    }

  private:
    struct State {
        explicit State(const asio::any_io_executor& ex) : descriptor(ex) {}
        asio::posix::stream_descriptor descriptor;
        detail::WaitList waiting;
        bool watched = false;
        bool unwatchable = false;
        bool waiting_now = false;
    };

    int fd_;
    std::shared_ptr<State> state_;
};

}  // namespace qarv::rt
