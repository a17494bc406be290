// Holds back and swallows a terminal colour reply that the input reader has
// decoded as keystrokes.
//
// The program queries the terminal's colours; a reply that arrives late reaches
// the input reader as Alt+] followed by digits, ";rgb:", hex digits and slashes,
// and Ctrl+G (BEL) or Alt+\ (ESC \). The filter holds such a run while it still
// looks like a colour reply and drops it whole, so it never reaches the composer.
//
//   TerminalInputFilter filter;
//   for (auto& ev : filter.push(event, now)) forward(ev);
//   filter.flush_expired(now);  // on the 100 ms tick
//   if (auto reply = filter.take_reply()) ...  // the last run swallowed whole
#pragma once

#include "tui/input.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::terminal_input_filter {

using Clock = std::chrono::steady_clock;

// How long a held run may wait for its end, from its first event.
inline constexpr std::chrono::milliseconds kHoldLimit{500};
// Most events held at once.
inline constexpr std::size_t kMaxHeld = 63;

// True while `buffer` ("]" then the held characters) can still be, or already
// is, the body of a colour reply: "]", one to three digits, then a prefix of
// ";rgb:" and after it only hex digits and "/".
bool is_partial_color_report(std::string_view buffer);

class TerminalInputFilter {
public:
    // Returns the events to forward now: nothing, or the given event alone.
    std::vector<tui::Event> push(tui::Event event, Clock::time_point now);
    std::vector<tui::Event> push(tui::Event event) { return push(std::move(event), Clock::now()); }

    // Drops a held run that is kHoldLimit old or older. Returns nothing.
    std::vector<tui::Event> flush_expired(Clock::time_point now);

    // Drops the held run.
    void clear();

    bool holding() const noexcept { return started_.has_value(); }

    // The last run its terminator swallowed, as "ESC ]" + the held text + BEL
    // (so "ESC ]11;rgb:R/G/B BEL" for a background reply), once; nothing when
    // no run has ended that way since the last call.
    std::optional<std::string> take_reply();

private:
    std::vector<tui::Event> pending_;
    std::string buffer_;
    std::optional<Clock::time_point> started_;
    std::optional<std::string> reply_;
};

}  // namespace qarv::terminal_input_filter
