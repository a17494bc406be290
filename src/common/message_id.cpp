/*
 * Makes process-unique ids from the wall clock, with one atomic holding the last stamp given, so
 * that threads racing within a nanosecond still get different numbers.
 */
#include "common/message_id.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

namespace qarv::message_id {

namespace {

std::atomic<std::uint64_t> g_last_stamp{0};

}  // namespace

std::uint64_t next_stamp(std::uint64_t clock_nanos, std::uint64_t last) {
    return clock_nanos > last ? clock_nanos : last + 1;
}

std::string make() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::uint64_t clock = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
    std::uint64_t last = g_last_stamp.load();
    // A failed exchange reloads `last`, so the stamp is worked out afresh: with the clock at 100
    // and 100 just taken by another thread, this one gets 101.
    std::uint64_t next = next_stamp(clock, last);
    while (!g_last_stamp.compare_exchange_weak(last, next)) next = next_stamp(clock, last);
    return fmt::format("rs-{:x}", next);
}

}  // namespace qarv::message_id
