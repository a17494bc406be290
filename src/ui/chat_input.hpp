// Drawing the composer box, and the composer-side helpers of its layout.
//
//   ui::chat_input::DrawState state{app.composer};
//   state.halted = ...; state.agent = AgentIndicator{...};
//   auto caret = ui::chat_input::draw(state, buf, area);   // where input goes
//
// The box has a rule above and below its text, the agent's name at the right
// of the top rule, the mode marker (or a spinner or voice glyph) before the
// first row, mention, selection and cursor styling, the argument hint of a
// complete slash command, and a view that follows the cursor row unless the
// wheel set a scroll override. A control character kept in the text is drawn
// as its escape ("\u{1}"), never sent to the terminal, and takes the cursor
// style like any other character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "composer/chat_input.hpp"
#include "server/proto_agents.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "composer/composer_layout.hpp"

namespace qarv::ui::chat_input {

using composer_layout::ComposerLayout;
using composer_layout::Row;
using server::proto_agents::AgentSafety;

// The agent indicator: its text as shown and the safety that colours it
// (Yolo while tool permissions are bypassed).
struct AgentIndicator {
    std::string label;
    AgentSafety safety = AgentSafety::Neutral;
};

enum class VoiceState { Off, Recording, Transcribing };

// What one frame of the composer reads.
struct DrawState {
    const qarv::chat_input::ChatInput& input;
    bool halted = false;
    bool queue_selected = false;  // a queued prompt is selected
    bool queue_editing = false;   // ... and is being edited here
    bool blink_visible = true;
    bool subagents_focused = false;
    std::optional<AgentIndicator> agent;
    std::optional<std::string> spinner;  // the agent-switch spinner's glyph while shown
    VoiceState voice = VoiceState::Off;
    float voice_level = 0.0f;
    std::uint64_t voice_frame = 0;
    std::optional<std::string> hint;  // the argument hint of the command the text names
};

// (border colour, title colour) of a profile's safety.
std::pair<tui::Color, tui::Color> safety_colors(AgentSafety safety);

// The mention ranges of a row, relative to the row's start.
std::vector<std::pair<std::size_t, std::size_t>> row_mentions(std::span<const mentions::Mention> spans,
                                                              const Row& row);

struct BodyStyles {
    tui::Style text;
    tui::Style mention;
    std::vector<std::pair<std::size_t, std::size_t>> mentions;  // row-relative
    tui::Style at(std::size_t offset) const;
};

// Everything one row's line needs besides the row itself.
struct RowContext {
    std::string_view prompt;
    tui::Style prompt_style;
    tui::Style cursor_style;
    tui::Style selection_style;
    tui::Style hint_style;
    std::optional<std::size_t> cursor;                         // in the row, when the cursor cell is drawn
    std::optional<std::pair<std::size_t, std::size_t>> selection;  // in the row
    BodyStyles styles;
    std::string hint;  // non-empty only on the row that ends the text
};
tui::Line render_body_line(const Row& row, const RowContext& ctx);

// Draws the composer; returns the caret's cell (whatever the blink phase) when
// the composer has the focus (not halted, no queued prompt selected unless it is
// being edited, the subagent list unfocused) and the caret's row is shown.
std::optional<tui::Position> draw(const DrawState& state, tui::Buffer& buf, tui::Rect area);

// The composer's layout at a box width, with its mode marker and its cursor.
ComposerLayout composer_layout(const qarv::chat_input::ChatInput& input, std::uint16_t width);
std::optional<std::size_t> vertical_cursor(const qarv::chat_input::ChatInput& input, std::uint16_t width,
                                           bool down);
std::size_t page_cursor(const qarv::chat_input::ChatInput& input, std::uint16_t width, std::uint16_t height,
                        bool down);
// The first shown of `height` text rows: the scroll override, else the one
// keeping the cursor row in view; never past the last full page.
std::uint16_t scroll(const qarv::chat_input::ChatInput& input, std::uint16_t width, std::uint16_t height);

}  // namespace qarv::ui::chat_input
