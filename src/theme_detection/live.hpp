// The automatic theme without holding up the first frame.
//
//   auto detection = live::prepare(cached.theme, cached.auto_theme);  // activates the guess
//   ... terminal in raw mode ...
//   terminal_events::spawn(ex, input_tx, detection->replies());
//   detection->start(ex, input_tx);   // asks; resolves in the background
//
// `prepare` activates the configured theme at once, with "auto" standing for
// the answer the last run resolved (kept in the start-up cache), else
// "ansi-dark". `start` sends the background-colour query (not inside tmux,
// screen or zellij, not while input is waiting); the reply comes back through
// the terminal-input task, whose filter takes it out of the key stream. When
// the terminal has not answered within 500 ms, the desktop's preference is
// asked on a blocking thread (1 s limit). The answer is settled once per
// process: it becomes the detected theme, is written to the start-up cache for
// the next start, and when "auto" is showing a different theme it is switched
// and the loop is asked to repaint (a Resize of the current size on the
// terminal-event channel).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_events.hpp"
#include "theme_detection/theme_detection.hpp"

namespace qarv::theme_detection::live {

// The theme "auto" stands for before the terminal answers: a cached answer that
// names one of the two automatic themes, else "ansi-dark".
std::string_view first_guess(const std::optional<std::string>& cached);

// The theme that the settled answer gives, or nothing while detection runs.
std::optional<std::string_view> settled();

class Detection : public std::enable_shared_from_this<Detection> {
  public:
    Detection(std::string configured, std::string_view guess);
    ~Detection();
    Detection(const Detection&) = delete;
    Detection& operator=(const Detection&) = delete;

    // For the terminal-input task: each colour reply it swallowed.
    terminal_events::ColourReplies replies();

    // Sends the query and spawns the wait. `repaint` is kept until the answer
    // is settled (at most about 1.5 s). Does nothing after the first call.
    void start(const asio::any_io_executor& ex, terminal_events::EventSender repaint);

  private:
    asio::awaitable<void> resolve(terminal_events::EventSender repaint);
    void on_reply(std::string_view reply);

    std::string configured_;
    std::string_view guess_;
    int tty_ = -1;
    bool asked_ = false;
    bool started_ = false;
    Answer terminal_;
    std::optional<asio::steady_timer> wait_;
};

// Activates the configured theme with the first guess for "auto".
std::shared_ptr<Detection> prepare(std::string_view configured, const std::optional<std::string>& cached);

}  // namespace qarv::theme_detection::live
