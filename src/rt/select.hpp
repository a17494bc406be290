// Biased select: one wait over many sources, handling exactly one per turn.
//
//   rt::Select sel(ex);
//   auto quit  = sel.on_ready(shutdown, [&](auto) { stop = true; });
//   auto frame = sel.on_tick(frame_timer, [&] { draw(); });
//   auto theme = sel.on_deadline([&] { preview(); });
//   sel.on_recv(notif_rx, [&](Notification n) { absorb(n); });
//   sel.on_recv_or_closed(input_rx, [&](std::optional<Input> ev) { ... });
//   sel.on_change(server_closed, [&](std::optional<bool> v) { ... });
//   for (;;) {
//       sel.set_enabled(frame, dirty);             // guards, every turn
//       sel.set_deadline(theme, app.preview_at);   // std::nullopt disables
//       std::size_t won = co_await sel.next();     // runs one handler
//   }
//
// Arms are declared once and polled in the order they were added (0 first);
// per turn only guards and deadlines change, which costs nothing. `clear()`
// forgets every arm when a caller prefers to declare them afresh each turn.
//
// `next()` polls the enabled arms in order; the first that is ready is taken
// (its item is consumed) and its handler runs; `next()` then returns its
// index. Nothing else is consumed: queued items stay queued, timers keep their
// schedule. A receive arm whose channel is closed and drained is skipped for
// the rest of that call (on_recv_or_closed instead hands the end to its
// handler as std::nullopt). A tick that fell due while a handler ran (the loop
// was busy past it: a long frame) is missed, and missed ticks wait behind the
// other arms: until a call hands an arm other than a tick to its handler or
// finds none of them ready, the ticks due since that handler began are polled
// last. So the input and events that came meanwhile get their turn after every
// slow handler, and each missed tick still fires once, then keeps its own
// schedule. When nothing is ready the call parks until a
// source wakes it or the earliest enabled tick or deadline is due, then polls
// again from arm 0; it never spins. With no enabled arm left it parks until it
// is aborted.
//
// Arms:
//   on_recv(Receiver<T>&, void(T))                    channel item; closed: skipped
//   on_recv_or_closed(Receiver<T>&, void(optional<T>)) channel item or its end
//   on_oneshot(OneShotReceiver<T>&, void(optional<T>)) value, or sender dropped
//   on_change(WatchReceiver<T>&, void(optional<T>))    newer version (marked seen),
//                                                      or nullopt: sender gone
//   on_tick(Interval&, void())                         a due tick (skip-on-miss)
//   on_deadline(void())                                disabled until set_deadline
//   on_ready(Pending<T>&, void(ValueOf<T>))            a signal-like awaitable
//   on_writable(Writable&, void())                     the descriptor takes bytes now
// Sources must outlive the Select. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rt/channel.hpp"
#include "rt/detail/wait.hpp"
#include "rt/oneshot.hpp"
#include "rt/pending.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "rt/writable.hpp"

namespace qarv::rt {

// A clock to read in place of the steady one; empty means the steady clock.
// Tests pass one they move by hand.
using NowFn = std::function<Clock::time_point()>;

inline Clock::time_point now_of(const NowFn& now) { return now ? now() : Clock::now(); }

class Select {
  public:
    using ArmId = std::size_t;

    explicit Select(const asio::any_io_executor& ex) : parker_(ex) {}
    // Polls the arms with `now` in place of the steady clock; a park still
    // lasts as long as the distance from `now` to the earliest due time.
    Select(const asio::any_io_executor& ex, NowFn now) : parker_(ex), now_(std::move(now)) {}
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;

    template <typename T, typename F>
    ArmId on_recv(Receiver<T>& rx, F handler) {
        return add(std::make_unique<RecvArm<T, F, false>>(rx, std::move(handler)));
    }
    template <typename T, typename F>
    ArmId on_recv_or_closed(Receiver<T>& rx, F handler) {
        return add(std::make_unique<RecvArm<T, F, true>>(rx, std::move(handler)));
    }
    template <typename T, typename F>
    ArmId on_oneshot(OneShotReceiver<T>& rx, F handler) {
        return add(std::make_unique<OneShotArm<T, F>>(rx, std::move(handler)));
    }
    template <typename T, typename F>
    ArmId on_change(WatchReceiver<T>& rx, F handler) {
        return add(std::make_unique<WatchArm<T, F>>(rx, std::move(handler)));
    }
    template <typename F>
    ArmId on_tick(Interval& interval, F handler) {
        return add(std::make_unique<TickArm<F>>(interval, std::move(handler)));
    }
    template <typename F>
    ArmId on_deadline(F handler) {
        return add(std::make_unique<DeadlineArm<F>>(std::move(handler)));
    }
    template <typename T, typename F>
    ArmId on_ready(Pending<T>& pending, F handler) {
        return add(std::make_unique<PendingArm<T, F>>(pending, std::move(handler)));
    }

    template <typename F>
    ArmId on_writable(Writable& out, F handler) {
        return add(std::make_unique<WritableArm<F>>(out, std::move(handler)));
    }

    void set_enabled(ArmId arm, bool enabled) { arms_[arm]->enabled = enabled; }
    // Sets a deadline arm's due time; std::nullopt disables the arm.
    void set_deadline(ArmId arm, std::optional<Clock::time_point> when) {
        Arm& a = *arms_[arm];
        a.enabled = when.has_value();
        if (when) a.when = *when;
    }
    void clear() { arms_.clear(); }
    std::size_t size() const { return arms_.size(); }

    // Handles one ready arm (see above) and returns its index.
    asio::awaitable<ArmId> next();

  private:
    enum class Poll { Pending, Fired, Closed };

    struct Arm {
        virtual ~Arm() = default;
        // Takes the item and runs the handler when ready.
        virtual Poll poll(Clock::time_point now) = 0;
        // Wakes `parker` when the source may have become ready; time arms
        // instead report their due time through `timed`.
        virtual void subscribe(detail::Parker& parker) = 0;
        // A tick arm's next due time; none for the other arms.
        virtual std::optional<Clock::time_point> tick_due() const { return std::nullopt; }
        bool enabled = true;
        bool timed = false;
        bool skipped = false;
        Clock::time_point when{};
        detail::WaitList::Entry entry;
    };

    template <typename T, typename F, bool kDeliverClosed>
    struct RecvArm final : Arm {
        RecvArm(Receiver<T>& r, F f) : rx(r), handler(std::move(f)) {}
        Poll poll(Clock::time_point) override {
            auto item = rx.try_recv();
            if (item) {
                if constexpr (kDeliverClosed)
                    handler(std::optional<T>(std::move(*item)));
                else
                    handler(std::move(*item));
                return Poll::Fired;
            }
            if (item.error() == RecvError::Empty) return Poll::Pending;
            if constexpr (kDeliverClosed) {
                handler(std::optional<T>());
                return Poll::Fired;
            } else {
                return Poll::Closed;
            }
        }
        void subscribe(detail::Parker& p) override { rx.subscribe(entry, p); }
        Receiver<T>& rx;
        F handler;
    };

    template <typename T, typename F>
    struct OneShotArm final : Arm {
        OneShotArm(OneShotReceiver<T>& r, F f) : rx(r), handler(std::move(f)) {}
        Poll poll(Clock::time_point) override {
            auto got = rx.try_recv();
            if (!got && got.error() == RecvError::Empty) return Poll::Pending;
            handler(got ? std::optional<T>(std::move(*got)) : std::optional<T>());
            return Poll::Fired;
        }
        void subscribe(detail::Parker& p) override { rx.subscribe(entry, p); }
        OneShotReceiver<T>& rx;
        F handler;
    };

    template <typename T, typename F>
    struct WatchArm final : Arm {
        WatchArm(WatchReceiver<T>& r, F f) : rx(r), handler(std::move(f)) {}
        Poll poll(Clock::time_point) override {
            if (rx.has_changed()) {
                handler(std::optional<T>(rx.borrow_and_update()));
                return Poll::Fired;
            }
            if (rx.sender_open()) return Poll::Pending;
            handler(std::optional<T>());
            return Poll::Fired;
        }
        void subscribe(detail::Parker& p) override { rx.subscribe(entry, p); }
        WatchReceiver<T>& rx;
        F handler;
    };

    template <typename F>
    struct TickArm final : Arm {
        TickArm(Interval& i, F f) : interval(i), handler(std::move(f)) { timed = true; }
        Poll poll(Clock::time_point now) override {
            if (!interval.poll_tick(now)) return Poll::Pending;
            handler();
            return Poll::Fired;
        }
        void subscribe(detail::Parker&) override { when = interval.next(); }
        std::optional<Clock::time_point> tick_due() const override { return interval.next(); }
        Interval& interval;
        F handler;
    };

    template <typename F>
    struct DeadlineArm final : Arm {
        explicit DeadlineArm(F f) : handler(std::move(f)) {
            timed = true;
            enabled = false;
        }
        Poll poll(Clock::time_point now) override {
            if (now < when) return Poll::Pending;
            handler();
            return Poll::Fired;
        }
        void subscribe(detail::Parker&) override {}
        F handler;
    };

    template <typename T, typename F>
    struct PendingArm final : Arm {
        PendingArm(Pending<T>& p, F f) : pending(p), handler(std::move(f)) {}
        Poll poll(Clock::time_point) override {
            auto value = pending.take();
            if (!value) return Poll::Pending;
            handler(std::move(*value));
            return Poll::Fired;
        }
        void subscribe(detail::Parker& p) override { pending.subscribe(entry, p); }
        Pending<T>& pending;
        F handler;
    };

    template <typename F>
    struct WritableArm final : Arm {
        WritableArm(Writable& w, F f) : out(w), handler(std::move(f)) {}
        Poll poll(Clock::time_point) override {
            if (!out.ready()) return Poll::Pending;
            handler();
            return Poll::Fired;
        }
        void subscribe(detail::Parker& p) override { out.subscribe(entry, p); }
        Writable& out;
        F handler;
    };

    ArmId add(std::unique_ptr<Arm> arm) {
        arms_.push_back(std::move(arm));
        return arms_.size() - 1;
    }

    // Polls every enabled arm once, missed ticks last; the index of the one
    // that fired, if any.
    std::optional<ArmId> poll_once(Clock::time_point now);
    // Polls the enabled arms in order; with `defer_since`, no tick due after it.
    std::optional<ArmId> poll_arms(Clock::time_point now, std::optional<Clock::time_point> defer_since);
    // After a handler that ran from `from` to `until`: notes a tick that fell due meanwhile.
    void note_missed(Clock::time_point from, Clock::time_point until);
    bool deferred(const Arm& arm, Clock::time_point since) const {
        const auto due = arm.tick_due();
        return due && *due > since;
    }
    // Subscribes the arms still in play; returns the earliest due time.
    Clock::time_point subscribe_all();
    void unsubscribe_all();

    detail::Parker parker_;
    NowFn now_;
    std::vector<std::unique_ptr<Arm>> arms_;
    // Set while missed ticks wait: the start of the handler they fell due in.
    std::optional<Clock::time_point> missed_since_;
};

}  // namespace qarv::rt
