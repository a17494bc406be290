// What a piece of code writes on standard output and standard error when both
// are a terminal, or both a pipe: it runs in a forked child with the two
// streams replaced, and the parent collects every byte until the child ends.
//
//   std::string bytes = test::written_to(test::Sink::Terminal, [] { console::print_error("x"); });
//
// The terminal is a pty in raw mode, so the bytes are exactly the ones written
// (no "\n" made "\r\n"). The child flushes stdio and leaves with _exit.
#pragma once

#include <functional>
#include <string>

namespace qarv::test {

enum class Sink { Terminal, Pipe };

std::string written_to(Sink sink, const std::function<void()>& body);

// The bytes hold something a terminal acts on besides plain SGR styling: an
// ESC that does not start an SGR sequence ("ESC [" digits and ";" then "m")
// or starts one that conceals (parameter 8), another C0 control than tab and
// line feed, DEL, or a C1 control (U+0080-U+009F). Returns what was found.
std::string terminal_hazard(const std::string& bytes);

}  // namespace qarv::test
