/*
 * Polls the arms in order and, when none fires, subscribes them to one parker, sleeps and polls
 * again. Handlers run inside the poll, so the clock is read again afterwards to spot ticks that
 * fell due meanwhile. That mark outlives the call and steers later polls.
 */
#include "rt/select.hpp"

namespace qarv::rt {

std::optional<Select::ArmId> Select::poll_once(Clock::time_point now) {
    if (missed_since_) {
        if (auto won = poll_arms(now, missed_since_)) {
            if (!arms_[*won]->tick_due()) missed_since_.reset();
            return won;
        }
        missed_since_.reset();
    }
    return poll_arms(now, std::nullopt);
}

std::optional<Select::ArmId> Select::poll_arms(Clock::time_point now, std::optional<Clock::time_point> defer_since) {
    for (ArmId i = 0; i < arms_.size(); ++i) {
        Arm& arm = *arms_[i];
        if (!arm.enabled || arm.skipped) continue;
        if (defer_since && deferred(arm, *defer_since)) continue;
        switch (arm.poll(now)) {
            case Poll::Fired:
                return i;
            case Poll::Closed:
                arm.skipped = true;
                break;
            case Poll::Pending:
                break;
        }
    }
    return std::nullopt;
}

void Select::note_missed(Clock::time_point from, Clock::time_point until) {
    // The oldest mark stays: after handlers spanning 0 to 10 and 10 to 20, a tick due at 5 is
    // still deferred, while a mark of 10 would let it through.
    if (missed_since_) return;
    for (const auto& arm : arms_) {
        if (!arm->enabled) continue;
        if (const auto due = arm->tick_due(); due && *due > from && *due <= until) {
            missed_since_ = from;
            return;
        }
    }
}

Clock::time_point Select::subscribe_all() {
    auto earliest = Clock::time_point::max();
    for (auto& arm : arms_) {
        if (!arm->enabled || arm->skipped) continue;
        arm->subscribe(parker_);
        if (arm->timed && arm->when < earliest) earliest = arm->when;
    }
    return earliest;
}

void Select::unsubscribe_all() {
    for (auto& arm : arms_) {
        arm->entry.detach();
        arm->skipped = false;
    }
}

asio::awaitable<Select::ArmId> Select::next() {
    // Leaves no arm subscribed or skipped, however the call ends.
    struct Cleanup {
        Select& self;
        ~Cleanup() { self.unsubscribe_all(); }
    } cleanup{*this};
    for (;;) {
        const auto now = now_of(now_);
        if (auto won = poll_once(now)) {
            note_missed(now, now_of(now_));
            co_return *won;
        }
        auto until = subscribe_all();
        // The park runs on the steady clock, so only the distance carries over: now 100, due 130
        // parks for 30.
        if (now_ && until != Clock::time_point::max()) until = Clock::now() + (until - now);
        co_await parker_.park(until);
        // Leaves `skipped` set, so a closed arm is not polled again during this call.
        for (auto& arm : arms_) arm->entry.detach();
    }
}

}  // namespace qarv::rt
