#include "entry/session_exit.hpp"

#include <unistd.h>

#include <cstdio>

#include "common/console.hpp"
#include "common/text.hpp"

namespace qarv::session_exit {

using event_loop::exit_summary::ExitSummary;
using event_loop::exit_summary::TokenUsage;

std::string format_session_usage(const TokenUsage& usage) {
    using qarv::text::thousands;
    return "Total tokens used this session: input=" + thousands(usage.input) + " output=" + thousands(usage.output) +
           " (total=" + thousands(usage.input + usage.output) + ")";
}

std::string session_resume_message(const std::optional<ExitSummary>& summary,
                                   std::optional<std::string_view> highlight) {
    if (!summary || !summary->session_id) return {};
    // The resume command carries the whole id: the app-server resolves sessions
    // by their exact id, so a shortened one would not resume anything.
    const std::string& id = *summary->session_id;
    std::string out = "\n" + format_session_usage(summary->usage) + "\n\n";
    if (highlight) {
        using console::kReset;
        out.append("To continue this session, run: ").append(*highlight).append("qarv --continue").append(kReset);
        out.append("\nOr: ").append(*highlight).append("qarv --resume ").append(id).append(kReset).append("\n");
    } else {
        out += "To continue this session, run: qarv --continue\nOr: qarv --resume " + id + "\n";
    }
    return out;
}

void print_session_resume_message(const ExitSummary& summary) {
    std::optional<std::string_view> highlight;
    if (::isatty(STDOUT_FILENO) == 1 && !console::dumb_term()) highlight = console::orange_span(true);
    std::string text = session_resume_message(summary, highlight);
    if (!text.empty()) console::write_all(stdout, text);
}

}  // namespace qarv::session_exit
