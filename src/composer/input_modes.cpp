/*
 * Classifies a submitted line and gives each input mode its prefix character and its marker.
 * classify runs its tests in a fixed order and the first match wins: teleport, built-in command,
 * shell, skill, then plain prompt. No state is kept here; the skills and the command lookups come
 * in with each call.
 */
#include "composer/input_modes.hpp"

#include "common/text.hpp"

namespace qarv::input_modes {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folds only A to Z, so other bytes must match exactly. The length test comes first because the
// loop indexes both strings by the size of a.
bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<char> prefix(InputMode mode) {
    switch (mode) {
        case InputMode::Shell:
            return '!';
        case InputMode::Command:
            return '/';
        case InputMode::Teleport:
            return '&';
        case InputMode::Prompt:
            break;
    }
    return std::nullopt;
}

std::string_view marker(InputMode mode) {
    switch (mode) {
        case InputMode::Shell:
            return "! ";
        case InputMode::Command:
            return "/ ";
        case InputMode::Teleport:
            return "& ";
        case InputMode::Prompt:
            break;
    }
    return "> ";
}

InputClass classify(std::string_view text, const std::vector<std::string>& skills, const CommandTable& commands) {
    // The std::function is tested before it is called, since calling an empty one throws. Without
    // a "/teleport" row, an "&" line falls through to the later tests.
    if (text.starts_with('&') && commands.has_command && commands.has_command("/teleport")) {
        return input_class::Teleport{std::string(qarv::text::trim(text.substr(1)))};
    }
    if (commands.parse) {
        if (auto name = commands.parse(text)) {
            // "/loop" stays a prompt with its whole text, arguments included, while other commands
            // pass on their name alone. As this runs before the skill lookup, a built-in hides a
            // skill of the same name.
            if (*name == "/loop") return input_class::Prompt{std::string(text)};
            return input_class::Command{std::move(*name)};
        }
    }
    if (text.starts_with('!')) {
        if (text == "!") return input_class::EmptyShell{};
        return input_class::Shell{std::string(text.substr(1))};
    }
    if (text.starts_with('/')) {
        std::string_view rest = text.substr(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
        // For "/Review src" the word is "Review"; it matches a skill listed as "review", and the
        // result carries the listed spelling beside the full line.
        const std::string_view word = rest.substr(0, end);
        for (const auto& skill : skills) {
            if (iequal_ascii(word, skill)) return input_class::Skill{std::string(text), skill};
        }
    }
    return input_class::Prompt{std::string(text)};
}

}  // namespace qarv::input_modes
