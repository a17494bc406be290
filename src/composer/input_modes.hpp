// The composer's input modes and the classification of a submitted line.
//
// In shell, command and teleport mode the prefix character ("!", "/", "&") is
// kept apart from the text and shown as the prompt marker; it goes back in
// front of the text whenever the text leaves the composer.
//
//   InputClass c = input_modes::classify(line, skills, commands);
//   if (auto* cmd = std::get_if<InputClass::Command>(&c)) ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarv::input_modes {

enum class InputMode { Shell, Command, Teleport, Prompt };

// '!', '/', '&'; none in prompt mode.
std::optional<char> prefix(InputMode mode);
// The two-cell marker drawn before the text: "! ", "/ ", "& " or "> ".
std::string_view marker(InputMode mode);

namespace input_class {
struct Teleport {
    std::string prompt;
    bool operator==(const Teleport&) const = default;
};
struct Command {
    std::string name;
    bool operator==(const Command&) const = default;
};
struct Skill {
    std::string text;
    std::string name;
    bool operator==(const Skill&) const = default;
};
struct Shell {
    std::string command;
    bool operator==(const Shell&) const = default;
};
struct EmptyShell {
    bool operator==(const EmptyShell&) const = default;
};
struct Prompt {
    std::string text;
    bool operator==(const Prompt&) const = default;
};
}  // namespace input_class

using InputClass = std::variant<input_class::Teleport, input_class::Command, input_class::Skill,
                                input_class::Shell, input_class::EmptyShell, input_class::Prompt>;

// The lookups of the slash-command table that classification needs.
struct CommandTable {
    // A row has exactly this alias.
    std::function<bool(std::string_view alias)> has_command;
    // The built-in command the text starts with, by its name.
    std::function<std::optional<std::string>(std::string_view text)> parse;
};

// Classifies the submitted form of a line (mode prefix in front, collapsed
// pastes expanded). `skills` are the known skills' names, in list order.
InputClass classify(std::string_view text, const std::vector<std::string>& skills, const CommandTable& commands);

}  // namespace qarv::input_modes
