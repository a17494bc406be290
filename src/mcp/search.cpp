/*
 * Key events and pasted text both end in edit, which changes the text, cursor and anchor of the
 * field and reports whether the query counts as changed. A change then passes through
 * query_changed, which resets the list position and reconciles the highlight with the filtered
 * rows. Focus decides who gets a key: a focused field swallows even keys without a mapping, while
 * the detail page switches the field off altogether.
 */
#include "mcp/search.hpp"

#include "common/utf8.hpp"
#include "utils/text_edit.hpp"
#include "utils/keymap.hpp"
#include "event_loop/app.hpp"
#include "mcp/rows.hpp"
#include "tui/unicode.hpp"
#include "mcp/mcp.hpp"

namespace qarv::mcp::search {

namespace search_detail {

using tui::KeyCode;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The seven deleting actions of the edit model: characters, lines, words, line ends.
bool is_deletion(std::uint32_t code) { return code >= utils::keymap::edit(14) && code <= utils::keymap::edit(20); }

}  // namespace search_detail

bool edit(SearchField& f, std::uint32_t code) {
    if (code == utils::keymap::kNone) return false;
    if (!utils::keymap::is_char(code)) {
        utils::text_edit::apply(code, f.text, f.cursor, f.anchor);
        // Cursor moves and selections report false here, so they leave the list's highlight and
        // scroll where they are.
        return search_detail::is_deletion(code);
    }
    const auto c = static_cast<char32_t>(code);
    if (search_detail::is_control(c)) return false;
    std::string encoded;
    tui::append_utf8(encoded, c);
    // Positions are brought into line with the text first, because the byte arithmetic below
    // relies on them.
    utils::text_edit::normalize_positions(f.text, f.cursor, f.anchor);
    const auto range = utils::text_edit::selection_range(f.anchor, f.cursor, f.text);
    const std::size_t selected = range ? range->second - range->first : 0;
    // The selection counts as already gone: with the field full and 3 bytes selected, a 2-byte
    // character still fits. A refusal comes before the erase, so the selected text survives it.
    if (f.text.size() - selected + encoded.size() > kSearchLimit) return false;
    std::size_t at = f.cursor;
    if (range) {
        f.text.erase(range->first, selected);
        at = range->first;
    }
    f.text.insert(at, encoded);
    f.cursor = at + encoded.size();
    f.anchor.reset();
    return true;
}

void focus(MCPApp& mcp) {
    mcp.search_focused = true;
    mcp.scroll = 0;
    mcp.manual_scroll = false;
}

void focus_list(MCPApp& mcp, bool last) {
    const auto all = rows::rows(mcp);
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].selectable()) continue;
        // Without `last` the first hit ends the loop; with it, later hits overwrite the target
        // until the rows run out.
        target = i;
        if (!last) break;
    }
    if (!target) return;
    mcp.selected = *target;
    mcp.search_focused = false;
    mcp.manual_scroll = false;
}

void query_changed(MCPApp& mcp) {
    mcp.manual_scroll = false;
    mcp.selected = 0;
    mcp.scroll = 0;
    reconcile_selection(mcp);
}

bool handle_key(MCPApp& mcp, const tui::KeyEvent& key) {
    using T = tui::KeyCode::Type;
    if (mcp.detail) return false;
    if (!mcp.search_focused) {
        if (key.modifiers != tui::mods::kNone) return false;
        if (key.code.type == T::Left || key.code == tui::KeyCode::ch(U'/')) {
            focus(mcp);
            return true;
        }
        return false;
    }
    switch (key.code.type) {
        case T::Enter:
        case T::Down:
        case T::Tab:
            focus_list(mcp, false);
            return true;
        case T::Up:
            focus_list(mcp, true);
            return true;
        case T::Esc:
            return false;
        default:
            break;
    }
    const std::uint32_t code = utils::keymap::action_for(key);
    if (code == utils::keymap::kNone) return true;
    if (edit(mcp.search, code)) query_changed(mcp);
    return true;
}

void paste(MCPApp& mcp, const std::string& text) {
    if (!mcp.search_focused || mcp.detail) return;
    std::size_t taken = 0;
    // `taken` counts decoded characters, skipped controls included, which bounds the work on a
    // huge paste. The byte limit itself is kept by edit.
    for (std::size_t i = 0; i < text.size() && taken < kSearchLimit; ++taken) {
        const utf8::Decoded d = utf8::decode(text, i);
        i += d.len;
        if (!search_detail::is_control(d.cp)) edit(mcp.search, static_cast<std::uint32_t>(d.cp));
    }
    query_changed(mcp);
}

void paste(app::App& app, const std::string& text) { paste(app.mcp, text); }

}  // namespace qarv::mcp::search
