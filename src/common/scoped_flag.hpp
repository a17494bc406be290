// A flag of the current thread that is raised while a guard for it lives, for
// work that must behave otherwise deep inside a call (draw nothing, wait on
// nothing) without a parameter through every layer between.
//
//   using Quiet = scoped_flag::ScopedFlag<struct QuietTag>;
//   { Quiet hold; ... Quiet::raised() ... }   // true here, on this thread
//
// Guards nest: the flag falls when the outermost one ends.
#pragma once

#include <utility>

namespace qarv::scoped_flag {

template <typename Tag>
class ScopedFlag {
public:
    ScopedFlag() : before_(std::exchange(raised_, true)) {}
    ~ScopedFlag() { raised_ = before_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

    static bool raised() { return raised_; }

private:
    static inline thread_local bool raised_ = false;
    bool before_;
};

}  // namespace qarv::scoped_flag
