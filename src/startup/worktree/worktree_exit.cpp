/*
 * Builds one console line, styled or plain, and writes it to standard error in a single call,
 * flushed at once.
 */
#include "startup/worktree/worktree_exit.hpp"

#include <cstdio>

#include "common/console.hpp"

namespace qarv::worktree_exit {

std::string styled_line(std::string_view prefix, std::string_view text, bool styled) {
    std::string line;
    if (styled) line += prefix;
    line += text;
    if (styled) line += kReset;
    line += '\n';
    return line;
}

void print_line(std::string_view prefix, std::string_view text) {
    // The lines quote names, branches and paths the app-server reported.
    const bool terminal = console::is_terminal(stderr);
    // The text is cleaned before styled_line adds its own escape sequences, so the cleaning cannot
    // touch those.
    std::string line = styled_line(prefix, console::outside_text(text, terminal), console::colors_enabled(terminal));
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

void print_yellow(std::string_view text) { print_line(kYellow, text); }
void print_dim(std::string_view text) { print_line(kDim, text); }

}  // namespace qarv::worktree_exit
