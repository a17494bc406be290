// The log-level picker: sets the threshold of the program's own log file in
// two places at once, the session override (for this process) and the
// configured level, which is persisted as "/log_level" in the app-server's
// configuration. Both are drafts until Esc, which applies them, writes the
// configured level and reports the result in a notice.
//
//   log_level_picker::open(app, client);        // from "/log-level": reads the level chain
//   log_level_picker::toggle_badge(app.log_level_picker);   // Enter
//   log_level_picker::apply(app, client);       // Esc: closes, applies, writes, reports
//
// Keys are in config/picker_input.hpp, the drawing in ui/log_level_picker.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "observability/level.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"

#include <asio/awaitable.hpp>

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::log_level_picker {

using observability::level::LogLevelChain;

// The rows, in level order.
inline constexpr std::array<std::string_view, 5> kLevels = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// A configuration write that failed: its text and the configured level to put back.
struct Failure {
    std::string error;
    std::optional<std::string> previous;
};

// One write's result; the guard keeps the task counted in flight until the
// event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
    std::optional<Failure> failure;  // none: the write landed
};

struct LogLevelPicker {
    LogLevelChain chain;                       // as read at open: the before-state
    std::optional<std::string> session_draft;  // the session override to set on close
    std::optional<std::string> config_draft;   // the configured level to set on close
    std::string badge = "session";             // what Enter toggles: "session" or "config"
    std::size_t selected = 0;                  // the highlighted row
    std::optional<rt::Sender<Event>> sender;
    bool open = false;
};

// The level of row `selected`; a row past the last counts as the last.
std::string_view selected_level(const LogLevelPicker& picker);
// The row of a level name; 0 for any other text.
std::size_t index_of(std::string_view level);
// The chain the two drafts would give: the session draft, else the
// environment's level, else the configured draft, else WARNING.
LogLevelChain draft_chain(const LogLevelPicker& picker);

// Opens it on the session override, else the effective level.
void open(app::App& app, server::process::Client& client);
void navigate(LogLevelPicker& picker, bool down);
void focus_badge(LogLevelPicker& picker, std::string_view badge);
// Enter: the focused badge's draft takes the highlighted level, or drops it
// when it already holds it.
void toggle_badge(LogLevelPicker& picker);
// Esc: closes, applies both drafts, starts the write of the configured level
// when there is something to write and a session, and shows the report.
void apply(app::App& app, server::process::Client& client);
// The report of a close: what changed and the level now in force. `before` is
// the chain read at open, `now` the chain after applying, `cleared` whether
// the configured level was removed, `saved` whether it is being written.
std::string feedback(const LogLevelChain& before, const LogLevelChain& now, bool cleared, bool saved);
// The write task: sets or removes "/log_level" and hands its result back.
asio::awaitable<void> write_config(std::shared_ptr<server::process::Client> client, std::string session_id,
                                   std::optional<std::string> level, std::optional<std::string> previous,
                                   std::optional<rt::Sender<Event>> sender, rt::InFlight::Guard guard, bool cleared);
// Applies a write's result: a failure puts the previous configured level back
// and says so. Releases the task's in-flight count.
void apply_event(app::App& app, Event event);

}  // namespace qarv::log_level_picker
