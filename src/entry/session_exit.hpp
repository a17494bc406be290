// The summary printed when an interactive session ends: the tokens it used and
// the two commands that continue or resume it. It goes straight to stdout, best
// effort; `session_resume_message` builds the exact bytes.
//
//   session_exit::print_session_resume_message(summary);   // given to the event loop
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "event_loop/exit_summary.hpp"

namespace qarv::session_exit {

// "Total tokens used this session: input=1,234 output=56 (total=1,290)"
std::string format_session_usage(const event_loop::exit_summary::TokenUsage& usage);

// The text printed after a session: empty without a resumable session id;
// otherwise a blank line, the usage line, a blank line and the two commands that
// continue or resume the session (the resume command names the full id).
std::string session_resume_message(const std::optional<event_loop::exit_summary::ExitSummary>& summary,
                                   std::optional<std::string_view> highlight);
// The message on stdout, highlighted in orange when stdout is a terminal that is not dumb.
void print_session_resume_message(const event_loop::exit_summary::ExitSummary& summary);

}  // namespace qarv::session_exit
