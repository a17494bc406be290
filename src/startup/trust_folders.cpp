/*
 * Runs the workspace-trust dialog on the state in app.trust_folders. open fills that state, the
 * key and mouse handlers move the choice, the scroll position and the text selection, and decide
 * sends the answer and closes the dialog. The gate sender has to be stored separately, since open
 * does not set it, and the first valid decision uses it up. The text selection is shared with the
 * rest of the app, so it is cleared both on opening and on deciding.
 */
#include "startup/trust_folders.hpp"

#include <algorithm>
#include <limits>

#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "terminal/clipboard.hpp"
#include "ui/mouse/regions.hpp"
#include "ui/selection/state.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"

namespace qarv::trust_folders {

namespace {

constexpr const char* kTarget = "qarv_rs::trust_folders";

using server::proto_trust::WorkspaceTrustDetails;

// With cwd "/w/app" and repository root "/w" the option is offered if the server lists it. When
// both paths are equal it is not, as it would name the same folder as "Trust folder".
bool offers_repo(const WorkspaceTrustDetails& d) {
    const auto& a = d.available_decisions;
    return std::find(a.begin(), a.end(), kTrustRepo) != a.end() && d.repo_root && *d.repo_root != d.cwd;
}

// True when at least one of the bits in m is set, not necessarily all of them.
bool held(const tui::KeyEvent& key, std::uint8_t m) { return (key.modifiers & m) != 0; }

bool is_char(const tui::KeyEvent& key, char32_t c) {
    return key.code.type == tui::KeyCode::Type::Char && key.code.value == c;
}

// Ctrl+Y, Ctrl+Shift+C and Super+C copy the current selection.
bool is_copy_key(const tui::KeyEvent& key) {
    if (key.code.type != tui::KeyCode::Type::Char) return false;
    const char32_t c = key.code.value;
    const bool ctrl = held(key, tui::mods::kControl);
    if (ctrl && (c == U'y' || c == U'Y')) return true;
    // Shift is required with Ctrl here, which leaves plain Ctrl+C to is_quit.
    if (ctrl && held(key, tui::mods::kShift) && (c == U'c' || c == U'C')) return true;
    return held(key, tui::mods::kSuper) && (c == U'c' || c == U'C');
}

void copy_selection(app::App& app) {
    const auto& sel = app.selection->selection;
    if (!sel || sel->text.empty()) return;
    ui::notice::copied(app.overlays->notice, clipboard::copy_to_clipboard(sel->text));
}

// Moves a column to the nearest one inside r: with x 10 and width 5, column 3 becomes 10 and 40
// becomes 14. An empty rectangle has no last column, so the input comes back unchanged.
std::uint16_t clamp_column(std::uint16_t column, const tui::Rect& r) {
    if (r.width == 0 || r.height == 0) return column;
    // The sum is done in 32 bits: x 65530 with width 10 gives 65539, capped to 65535, where 16-bit
    // arithmetic would wrap to 3.
    const std::uint32_t last = std::min<std::uint32_t>(std::uint32_t{r.x} + r.width - 1, 65535);
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(column, r.x, last));
}

}  // namespace

bool TrustFolders::offer_repo_trust() const { return details && offers_repo(*details); }

// Unlike offer_repo_trust, this ignores the available decisions, so it can name a root while the
// repository option is not on offer.
std::optional<std::string> TrustFolders::repo_root() const {
    if (!details || !details->repo_root || *details->repo_root == details->cwd) return std::nullopt;
    return details->repo_root;
}

bool TrustFolders::repo_explicitly_untrusted() const { return details && details->repo_explicitly_untrusted; }

std::string TrustFolders::title() const {
    return offer_repo_trust() ? "Trust folder or repository?" : "Trust this folder?";
}

// The order fixes what the digit keys mean: with the repository option, 1 is the repository, 2 the
// folder and 3 a decline; without it, 1 is the folder and 2 a decline.
std::vector<Option> build_options(const WorkspaceTrustDetails& details) {
    std::vector<Option> out;
    if (offers_repo(details)) out.emplace_back(kTrustRepo, "Trust full repo");
    out.emplace_back(kTrustCwd, "Trust folder");
    out.emplace_back(kDecline, "Don't trust");
    return out;
}

void open(app::App& app, WorkspaceTrustDetails details) {
    auto& t = *app.trust_folders;
    *app.selection = {};
    // The options are built before the next line moves the details away.
    t.options = build_options(details);
    t.details = std::move(details);
    // Preselects "Trust folder" in both layouts: index 1 of three options, index 0 of two.
    t.selected = t.options.size() == 3 ? 1 : 0;
    t.scroll = 0;
    // With the limit at 0 the body cannot scroll down until a draw has written the real one.
    t.max_scroll = 0;
    t.is_open = true;
}

bool is_quit(const tui::KeyEvent& key) {
    return held(key, tui::mods::kControl) && !held(key, tui::mods::kShift) && (is_char(key, U'c') || is_char(key, U'q'));
}

bool handle_key(app::App& app, const tui::KeyEvent& key) {
    auto& t = *app.trust_folders;
    if (is_copy_key(key)) {
        copy_selection(app);
        return false;
    }
    if (is_quit(key)) return true;
    // Other Ctrl combinations stop here, so Ctrl+Enter or Ctrl+1 cannot make a decision.
    if (held(key, tui::mods::kControl)) return false;
    const std::size_t count = t.options.size();
    using Type = tui::KeyCode::Type;
    switch (key.code.type) {
        case Type::Enter:
            decide(app, t.selected);
            break;
        case Type::Left:
            // Adding count first keeps the unsigned value from going below zero: with 3 options
            // and 0 selected, (3 + 0 - 1) % 3 is 2, the last one.
            if (count > 0) t.selected = (count + t.selected % count - 1) % count;
            break;
        case Type::Right:
            if (count > 0) t.selected = (t.selected + 1) % count;
            break;
        case Type::Up:
            scroll_by(app, -1);
            break;
        case Type::Down:
            scroll_by(app, 1);
            break;
        case Type::Char:
            // The key "2" gives index 1. With only two options "3" gives index 2, which decide
            // ignores.
            if (key.code.value >= U'1' && key.code.value <= U'3') decide(app, key.code.value - U'1');
            break;
        default:
            break;
    }
    return false;
}

std::pair<std::uint16_t, std::uint16_t> selection_position(const app::App& app, std::uint16_t column,
                                                           std::uint16_t row) {
    const auto& region = app.selection->regions[ui::selection::region::kDocument];
    if (ui::mouse::area_contains(region.area, column, row)) return {column, row};
    const tui::Rect& body = region.content;
    const bool on_body_rows = body.width > 0 && body.height > 0 && row >= body.y && row - body.y < body.height;
    // The row is left as it is; only the column is clamped, to the body on the body's rows and to
    // the whole text area elsewhere.
    return {clamp_column(column, on_body_rows ? body : region.area), row};
}

void handle_mouse(app::App& app, const tui::MouseEvent& ev, std::optional<std::size_t>& composer_selection) {
    auto& t = *app.trust_folders;
    const bool left = ev.button == tui::MouseButton::Left;
    switch (ev.kind) {
        case tui::MouseKind::Down:
            if (left) {
                const auto [column, row] = selection_position(app, ev.column, ev.row);
                ui::selection::state::press(*app.selection, composer_selection, column, row, ui::selection::region::kDocument,
                                            0, true);
            }
            break;
        case tui::MouseKind::Drag:
            if (left) ui::selection::state::drag(*app.selection, ev.column, ev.row);
            break;
        case tui::MouseKind::Up:
            if (left) ui::selection::state::release(*app.selection);
            break;
        case tui::MouseKind::Moved:
            app.view->mouse.hover = tui::Position{ev.column, ev.row};
            break;
        case tui::MouseKind::ScrollDown:
            t.scroll = std::min(t.max_scroll, t.scroll + 2);
            break;
        case tui::MouseKind::ScrollUp:
            // Stops at 0, since subtracting 2 from a scroll of 1 would wrap around.
            t.scroll = t.scroll < 2 ? 0 : t.scroll - 2;
            break;
        default:
            break;
    }
}

void decide(app::App& app, std::size_t index) {
    auto& t = *app.trust_folders;
    if (index >= t.options.size()) return;
    // exchange empties the stored gate before sending, so a second call has nothing to send
    // through. A plain move would leave the optional engaged with a moved-from sender.
    if (auto gate = std::exchange(t.gate, std::nullopt)) {
        // When the send fails, the error and the halted status are recorded, and the dialog still
        // closes below.
        if (!gate->try_send(std::string(t.options[index].first))) {
            observability::log(observability::Level::Warn, kTarget, "trust decision not delivered",
                               {{"qarv_boundary", "startup"}});
            app.session.startup_error = kGateLost;
            app.set_status(app::Status::halted());
        }
    }
    *app.selection = {};
    t.is_open = false;
    // Without details, title, repo_root and the other queries fall back to their plain answers.
    t.details.reset();
}

std::int32_t scroll_by(app::App& app, std::int64_t delta) {
    auto& t = *app.trust_folders;
    const std::size_t before = t.scroll;
    if (delta < 0) {
        // Adding 1 before negating avoids overflow for the lowest 64-bit value, which has no
        // positive counterpart. For -2 this gives 1 + 1 = 2.
        const auto magnitude = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        t.scroll = magnitude >= t.scroll ? 0 : t.scroll - magnitude;
    } else {
        // Room is 0 when the scroll already lies at or past max_scroll, which avoids an unsigned
        // wrap. With scroll 5, limit 6 and delta 2, the room is 1, so the body moves one row and 1
        // is returned.
        const auto room = t.max_scroll > t.scroll ? t.max_scroll - t.scroll : 0;
        t.scroll += std::min<std::uint64_t>(static_cast<std::uint64_t>(delta), room);
    }
    const std::int64_t moved = static_cast<std::int64_t>(t.scroll) - static_cast<std::int64_t>(before);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Uses the same step of two rows as the scroll events in handle_mouse.
void wheel(app::App& app, bool up) { scroll_by(app, up ? -2 : 2); }

}  // namespace qarv::trust_folders
