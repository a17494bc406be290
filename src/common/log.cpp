/*
 * Forwards log records to one process-wide sink held as an atomic pointer; with none installed,
 * records are dropped and nothing counts as enabled.
 */
#include "common/log.hpp"

#include <atomic>

namespace qarv::log {

namespace {
std::atomic<const Sink*> g_sink{nullptr};
}

// Only the pointer is kept, so the sink must outlive all logging. The release store pairs with the
// acquire loads, so a reader sees a filled-in sink.
void set_sink(const Sink* sink) noexcept { g_sink.store(sink, std::memory_order_release); }

const Sink* current_sink() noexcept { return g_sink.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (const Sink* sink = g_sink.load(std::memory_order_acquire))
        sink->dispatch(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

bool enabled(Level level, std::string_view target) {
    const Sink* sink = g_sink.load(std::memory_order_acquire);
    return sink != nullptr && sink->enabled(level, target);
}

}  // namespace qarv::log
