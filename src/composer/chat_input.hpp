// The composer's text buffer: its text, cursor and selection under the shared
// edit model (utils/text_edit.hpp), with mentions, collapsed pastes, image
// labels, its undo history and prompt-history browsing.
//
//   ChatInput& in = *app.composer;
//   auto before = edit_history::Snapshot::capture(in);
//   auto [removed, _] = in.edit_atomically(std::nullopt, [&](ChatInput& c) {
//       text_edit::apply(code, c.text, c.cursor, c.selection_anchor); });
//   in.record_edit(before, false, Clock::now());
//
// Offsets are byte offsets into UTF-8 text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "composer/collapsed_pastes.hpp"
#include "composer/edit_history.hpp"
#include "composer/image_placeholders.hpp"
#include "composer/input_modes.hpp"
#include "composer/mentions.hpp"
#include "utils/history_manager.hpp"
#include "utils/text_edit.hpp"

namespace qarv::chat_input {

using input_modes::InputMode;
using Instant = edit_history::Instant;

struct ChatInput {
    std::string text;  // without the mode's prefix character
    std::size_t cursor = 0;
    std::optional<std::size_t> selection_anchor;
    InputMode mode = InputMode::Prompt;
    mentions::Mentions mentions;
    // The last collapsed paste, while pasting it again may still expand it.
    mentions::Payload pending_long_paste;
    // Long pastes remembered for the whole run, and the image labels bound to
    // pasted files; neither is touched by clearing or loading the composer.
    collapsed_pastes::CollapsedPastes collapsed;
    image_placeholders::PastedImages images;
    edit_history::EditHistory history;
    std::optional<std::uint16_t> scroll;  // first shown row, set by the mouse wheel
    std::optional<Instant> last_typing;
    std::optional<Instant> last_escape;  // a first Escape, waiting for a second

    // Prompt-history browsing: where a recalled entry was parked, whether the
    // cursor has left it since, and the composer as it was before browsing.
    std::optional<std::size_t> parked_offset;
    bool cursor_moved = false;
    std::optional<edit_history::Snapshot> stash;
    std::optional<utils::history_manager::HistoryManager> prompt_history;

    void normalize_positions() { utils::text_edit::normalize_positions(text, cursor, selection_anchor); }
    // The mode's prefix followed by the text; collapsed pastes stay collapsed.
    std::string full_text() const;
    // The mode's prefix followed by the text with placeholders expanded: what
    // submission and the prompt history receive.
    std::string submitted_text();
    // Loads a whole line: a leading "/", "&" or "!" selects its mode.
    void load_full_text(std::string_view full);
    void clear();
    // The start of the cursor's line; nothing with a non-empty selection.
    std::optional<std::size_t> line_cut_start() const;

    // Mentions over the composer's own text.
    bool add_mention(std::size_t start, std::size_t end, mentions::Payload payload = nullptr);
    void sync_mentions() { mentions.sync_at(text); }
    void sync_mentions_at(std::size_t position) { mentions.sync_at(text, position); }
    // After a cursor movement: the cursor never rests inside a span, a
    // selection covers whole spans.
    void snap_cursor(std::size_t previous_cursor);
    void widen_selection();

    // Captures the after snapshot and records the change.
    void record_edit(const edit_history::Snapshot& before, bool structural, Instant now);
    // Undo (or redo); true when a snapshot was put back.
    bool restore_edit(bool redo);

    // Runs `edit(*this)` as one unit: a removal that touches part of a span
    // takes the whole span. Returns the removed text (placeholders expanded)
    // and the edit's own result (std::monostate for none).
    template <typename Edit>
    auto edit_atomically(std::optional<std::size_t> hint, Edit&& edit) {
        using R = std::invoke_result_t<Edit&, ChatInput&>;
        auto state = begin_atomic();
        if constexpr (std::is_void_v<R>) {
            edit(*this);
            return std::pair<std::string, std::monostate>(finish_atomic(std::move(state), hint), {});
        } else {
            R result = edit(*this);
            return std::pair<std::string, R>(finish_atomic(std::move(state), hint), std::move(result));
        }
    }

private:
    struct AtomicState {
        std::string text;
        std::vector<mentions::Mention> spans;
        std::size_t cursor = 0;
        std::optional<std::size_t> anchor;
    };
    AtomicState begin_atomic();
    std::string finish_atomic(AtomicState old, std::optional<std::size_t> hint);
};

}  // namespace qarv::chat_input
