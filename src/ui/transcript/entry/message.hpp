// Message entries of every role: the assistant's answers as markdown, and the
// compact fixed looks of the messages the front end adds (command echoes,
// results and errors, subagent notices, start-up texts, status lines). The
// role is matched exactly, case-sensitively; any other role is markdown.
//
//   RenderedEntry r = message::render(entry, msg, width, flags, cache);
//   message::message_text(msg)    the text items joined by "\n"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/types.hpp"
#include "transcript/transcript.hpp"
#include "ui/transcript/entry.hpp"

namespace qarv::ui::transcript::entry::message {

RenderedEntry render(const ::qarv::transcript::TranscriptEntry& entry, const server::types::MessageEntry& message,
                     std::uint16_t width, const RenderFlags& flags, markdown::cache::MarkdownCache* cache);

std::string message_text(const server::types::MessageEntry& message);

// More than `need` of the lines an assistant's answer draws at `width` when
// its first blocks show them (ui/markdown/measure.hpp); nullopt otherwise.
std::optional<std::size_t> lines_beyond(const server::types::MessageEntry& message, std::uint16_t width,
                                        std::size_t need);

// A blank line, then the text wrapped at width - 3 behind "┃ " in `colour`.
void push_subagent_severity(LinkedLines& lines, std::string_view text, std::uint16_t width, tui::Color colour);

// "/ " and the text without its leading slashes, after two blank lines; not wrapped.
void push_command(LinkedLines& lines, std::string_view text);
// The text as a command result behind the bordered prefix.
void push_command_result(LinkedLines& lines, std::string_view text, std::uint16_t width);
// "Error: {text}" wrapped at width - 6 behind the bordered prefix.
void push_command_error(LinkedLines& lines, std::string_view text, std::uint16_t width);
// Removes up to `budget` leading blanks from the line's first runs.
void trim_left_padding(tui::Line& line, std::size_t budget);

}  // namespace qarv::ui::transcript::entry::message
