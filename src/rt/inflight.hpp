// In-flight counter: how many background tasks are still running.
//
// A task takes a Guard when it starts and drops it when it ends, whatever way
// it ends (result delivered, channel full or closed, exception). The event loop
// reads `count()`; replay mode waits for it to reach zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace qarv::rt {

class InFlight {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<std::atomic<std::size_t>> count);
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
        // Releases the count now; later calls and the destructor do nothing.
        void release();

    private:
        std::shared_ptr<std::atomic<std::size_t>> count_;
    };

    InFlight();
    // Counts one more task until the returned guard is released.
    Guard enter() const;
    std::size_t count() const;

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

}  // namespace qarv::rt
