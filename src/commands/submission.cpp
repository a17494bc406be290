#include "commands/submission.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::commands::submission {

namespace {
std::atomic<std::uint64_t> g_last_stamp{0};
}

std::uint64_t next_message_stamp(std::uint64_t clock_nanos, std::uint64_t last) {
    return clock_nanos > last ? clock_nanos : last + 1;
}

std::string new_message_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::uint64_t clock = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
    std::uint64_t last = g_last_stamp.load();
    std::uint64_t next = next_message_stamp(clock, last);
    while (!g_last_stamp.compare_exchange_weak(last, next)) next = next_message_stamp(clock, last);
    return fmt::format("rs-{:x}", next);
}

bool flush_pending(app::App&, server::process::Client&, rt::Sender<config_fields::Loaded>&) { return false; }

void send_interrupt(app::App& app, server::process::Client&) {
    observability::log(observability::Level::Debug, "qarv_rs::commands::submission", "interrupt not sent",
                       {{"turn_id", app.session.current_turn_id.value_or("")}});
}

}  // namespace qarv::commands::submission
