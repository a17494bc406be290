// Starting a desktop helper that may outlive the program (a clipboard owner,
// what an opener launches): its own session, so no group kill of ours reaches
// it; null output; no descriptor of ours but its standard input; default
// signal handling. No shell is involved: `argv` is the argument vector, and
// argv[0] is found and started as every child is (subprocess::spawn).
//
//   auto child = detached::spawn({"xdg-open", url}, -1);   // -1: stdin from /dev/null
//   if (!child) log(child.error());   detached::reap_later(child->pid);
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace qarv::detached {

struct Child {
    pid_t pid = -1;
};

// `stdin_fd` becomes the child's standard input (-1: the null device).
tl::expected<Child, std::error_code> spawn(const std::vector<std::string>& argv, int stdin_fd);

// Waits for the child's exit on a thread of its own, so it never stays a zombie.
void reap_later(pid_t pid);

}  // namespace qarv::detached
