// A prompt piped into standard input, read once at start-up before the mode is
// chosen (the headless run takes it as its prompt, the interactive session as
// its first message).
//
//   auto read = headless_prompt::read_stdin_prompt();
//   if (!read) { print read.error() on stderr; exit 1; }   // too long or not UTF-8
//   std::optional<std::string> prompt = *read;              // nothing: a terminal, empty, or a read error
//
// At most MAX_PIPED_PROMPT_BYTES are accepted; the text must be UTF-8 and is
// trimmed of Unicode white space. After a usable (or blank) prompt the keyboard
// is reattached to descriptor 0 so that an interactive session can read keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

namespace qarv::headless_prompt {

inline constexpr std::size_t MAX_PIPED_PROMPT_BYTES = 1048576;

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct TooLarge {
    bool operator==(const TooLarge&) const = default;
};
struct InvalidUtf8 {
    bool operator==(const InvalidUtf8&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
using PipedPrompt = std::variant<Text, TooLarge, InvalidUtf8, Empty>;

// Classifies the bytes read (at most one byte over the limit is ever read).
PipedPrompt parse_piped_prompt(std::string bytes);

// The line printed when a piped prompt is refused (with its line end), or
// nothing for a prompt that is accepted.
std::optional<std::string> refusal_message(const PipedPrompt& prompt);

// Reads descriptor `fd` to its end, stopping after `limit` bytes. Nothing on a
// read error.
std::optional<std::string> read_limited(int fd, std::size_t limit);

// Nothing when standard input is a terminal or cannot be read; the prompt, or
// nothing when it is blank; the refusal message (with its line end) when the
// input is too long or not UTF-8.
tl::expected<std::optional<std::string>, std::string> read_stdin_prompt();

// Points descriptor 0 at the terminal: stdout's when it is one, else stderr's,
// else /dev/tty. Failures are ignored.
void reattach_controlling_tty();

}  // namespace qarv::headless_prompt
