#include "rt/select.hpp"

namespace qarv::rt {

std::optional<Select::ArmId> Select::poll_once(Clock::time_point now) {
    for (ArmId i = 0; i < arms_.size(); ++i) {
        Arm& arm = *arms_[i];
        if (!arm.enabled || arm.skipped) continue;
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
        if (auto won = poll_once(now)) co_return *won;
        auto until = subscribe_all();
        if (now_ && until != Clock::time_point::max()) until = Clock::now() + (until - now);
        co_await parker_.park(until);
        for (auto& arm : arms_) arm->entry.detach();
    }
}

}  // namespace qarv::rt
