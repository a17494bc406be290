/*
 * Takes a prompt from standard input when it is not a terminal, and then gives descriptor 0 back
 * to the keyboard. read_stdin_prompt reads the bytes, has them classified, and returns early with
 * a message if they are refused. Reattaching comes after the read because it replaces the pipe on
 * descriptor 0.
 */
#include "entry/headless/headless_prompt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fd_io.hpp"
#include "common/text.hpp"

namespace qarv::headless_prompt {

PipedPrompt parse_piped_prompt(std::string bytes) {
    // Size is tested before encoding because a read stopped at its limit may cut a character in
    // half, which would otherwise be reported as invalid UTF-8.
    if (bytes.size() > MAX_PIPED_PROMPT_BYTES) return TooLarge{};
    if (!text::is_valid_utf8(bytes)) return InvalidUtf8{};
    std::string_view trimmed = text::trim(bytes);
    if (trimmed.empty()) return Empty{};
    return Text{std::string(trimmed)};
}

std::optional<std::string> refusal_message(const PipedPrompt& prompt) {
    if (std::holds_alternative<TooLarge>(prompt))
        return "Error: piped prompt exceeds " + std::to_string(MAX_PIPED_PROMPT_BYTES) + " bytes\n";
    if (std::holds_alternative<InvalidUtf8>(prompt)) return std::string("Error: piped prompt is not valid UTF-8\n");
    return std::nullopt;
}

std::optional<std::string> read_limited(int fd, std::size_t limit) {
    std::string bytes;
    if (fd_io::read_all(fd, bytes, limit) != 0) return std::nullopt;
    return bytes;
}

tl::expected<std::optional<std::string>, std::string> read_stdin_prompt() {
    if (::isatty(STDIN_FILENO)) return std::nullopt;
    // The extra byte tells a full prompt from an oversized one: 1,048,576 bytes pass, 1,048,577
    // are refused.
    auto bytes = read_limited(STDIN_FILENO, MAX_PIPED_PROMPT_BYTES + 1);
    if (!bytes) return std::nullopt;
    PipedPrompt prompt = parse_piped_prompt(std::move(*bytes));
    if (auto refusal = refusal_message(prompt)) return tl::unexpected(*refusal);
    reattach_controlling_tty();
    if (auto* text = std::get_if<Text>(&prompt)) return std::move(text->text);
    return std::nullopt;
}

void reattach_controlling_tty() {
    if (::isatty(STDOUT_FILENO)) {
        (void)::dup2(STDOUT_FILENO, STDIN_FILENO);
    } else if (::isatty(STDERR_FILENO)) {
        (void)::dup2(STDERR_FILENO, STDIN_FILENO);
    } else {
        // Close-on-exec covers only this temporary descriptor; the copy dup2 makes on descriptor 0
        // does not inherit it.
        int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        (void)::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
}

}  // namespace qarv::headless_prompt
