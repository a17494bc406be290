/*
 * Guards and the counter share one heap-allocated atomic, so a guard may outlive the InFlight that
 * issued it; each non-empty guard stands for exactly one increment.
 */
#include "rt/inflight.hpp"

#include <utility>

namespace qarv::rt {

InFlight::Guard::Guard(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
}

InFlight::Guard::Guard(Guard&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}

InFlight::Guard& InFlight::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Gives back this guard's own count first; overwriting the pointer alone would leave the
        // total one too high for good.
        release();
        count_ = std::exchange(other.count_, nullptr);
    }
    return *this;
}

InFlight::Guard::~Guard() { release(); }

void InFlight::Guard::release() {
    if (count_) {
        count_->fetch_sub(1, std::memory_order_acq_rel);
        count_.reset();
    }
}

InFlight::InFlight() : count_(std::make_shared<std::atomic<std::size_t>>(0)) {}

InFlight::Guard InFlight::enter() const { return Guard(count_); }

std::size_t InFlight::count() const { return count_->load(std::memory_order_acquire); }

}  // namespace qarv::rt
