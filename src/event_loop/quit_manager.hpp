// The double-press quit confirmation of Ctrl+C and Ctrl+D: the first press
// arms it, a second press of the same key within one second quits.
//
//   if (app.quit.is_confirmed(QuitKind::CtrlC, now)) quit;
//   else app.quit.request_confirmation(QuitKind::CtrlC, queued, now);
//   if (auto hint = app.quit.hint(now)) ...   // "Press Ctrl+C again to quit (...)"
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qarv::quit_manager {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::seconds kWindow{1};

enum class QuitKind : std::uint8_t { CtrlC = 0, CtrlD = 1 };

// "" for none queued, "1 queued message will be discarded", "{n} queued messages will be discarded".
std::string quit_warning_extra(std::size_t queued);

struct Confirmation {
    std::string extra;
    Instant armed_at;
    QuitKind kind = QuitKind::CtrlC;
};

// What the bottom bar shows while a confirmation is active.
struct Hint {
    std::string key;    // "Ctrl+C" or "Ctrl+D"
    std::string extra;  // may be empty
};

class QuitManager {
public:
    // Arms a new confirmation, replacing a pending one.
    void request_confirmation(QuitKind kind, std::size_t queued, Instant now = Clock::now());
    // A confirmation is pending and younger than one second (an arming instant
    // after `now`, the clock moved back, counts as age 0).
    bool active(Instant now = Clock::now()) const;
    bool is_confirmed(QuitKind kind, Instant now = Clock::now()) const;
    void cancel_confirmation() { pending_.reset(); }
    std::optional<Hint> hint(Instant now = Clock::now()) const;
    const std::optional<Confirmation>& pending() const { return pending_; }

private:
    std::optional<Confirmation> pending_;
};

}  // namespace qarv::quit_manager
