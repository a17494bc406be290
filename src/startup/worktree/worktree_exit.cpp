#include "startup/worktree/worktree_exit.hpp"

#include <cstdio>
#include <unistd.h>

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
    bool styled = console::colors_enabled(::isatty(STDERR_FILENO) == 1);
    std::string line = styled_line(prefix, text, styled);
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

void print_yellow(std::string_view text) { print_line(kYellow, text); }
void print_dim(std::string_view text) { print_line(kDim, text); }

}  // namespace qarv::worktree_exit
