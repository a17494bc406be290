#include "entry/session_exit.hpp"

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
    const bool terminal = console::is_terminal(stdout);
    std::optional<std::string_view> highlight;
    if (terminal && !console::dumb_term()) highlight = console::orange_span(true);
    // The id is shown cleaned on a terminal; resuming needs the exact id, which
    // a pipe still gets.
    ExitSummary shown = summary;
    if (shown.session_id) shown.session_id = console::outside_text(*shown.session_id, terminal);
    std::string text = session_resume_message(shown, highlight);
    if (!text.empty()) console::write_all(stdout, text);
}

}  // namespace qarv::session_exit
