// The composition of every frame: which screen takes the terminal, the
// todo-sidebar split, the main screen's seven rows and the loading row's five
// pieces, the order the drawers paint in (later ones overwrite earlier ones),
// the mouse regions registered for the next input events, and the toasts on
// top. The drawers themselves belong to their screens; the application side
// hands them over as a FrameHost.
//
//   ui::Drawn d = ui::drawn_screens(open);   // also what the key router calls "showing"
//   ui::draw(host, frame);                   // after App::draw's inert region
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/mouse/regions.hpp"
#include "tui/diff_terminal.hpp"
#include "ui/frame_layout.hpp"

namespace qarv::ui {

// The modal screens, in the order in which the first open one is drawn.
enum class Modal : std::uint8_t {
    Approval,
    Question,
    Voice,
    ThemePicker,
    ModelPicker,
    LogLevelPicker,
    ThinkingPicker,
    RemoteProjects,
    ResumePicker,
    Rewind,
    McpManager,
    McpSignIn,
    ConnectorSignIn,
};
inline constexpr std::size_t kModalCount = 13;

struct OpenScreens {
    bool trust = false;
    std::array<bool, kModalCount> modal{};  // indexed by Modal
    bool settings = false;

    bool& operator[](Modal m) { return modal[static_cast<std::size_t>(m)]; }
};

// What a frame draws: the trust prompt alone, else the first open modal, else
// the main screen with the settings screen over it when that is open.
struct Drawn {
    bool trust = false;
    std::optional<Modal> modal;
    bool settings = false;

    bool shows(Modal m) const { return modal == m; }
    bool main() const { return !trust && !modal; }
    bool operator==(const Drawn&) const = default;
};
Drawn drawn_screens(const OpenScreens& open);

// The application side of a frame: state reads and the screens' drawers.
class FrameHost {
public:
    virtual ~FrameHost() = default;

    virtual ui::mouse::Regions& regions() = 0;
    virtual OpenScreens open_screens() const = 0;
    // The composer's mentions follow its current text.
    virtual void sync_mentions() = 0;
    virtual void draw_trust_prompt(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_modal(Modal modal, tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_settings(tui::Frame& frame, tui::Rect area) = 0;

    virtual bool sidebar_switch() const = 0;
    virtual void set_sidebar_shown(bool shown) = 0;
    virtual void draw_sidebar(tui::Frame& frame, tui::Rect area) = 0;

    // Toasts stack against `anchor`.
    virtual void draw_toasts(tui::Frame& frame, tui::Rect anchor) = 0;
    virtual tui::Rect composer_rect() const = 0;
    virtual tui::Rect subagent_list_rect() const = 0;

    // Main screen. `main_inputs` also reconciles the completion popup's scroll
    // and lays the composer out for `area`.
    virtual frame_layout::MainInputs main_inputs(tui::Rect area) = 0;
    virtual void set_composer_rect(tui::Rect area) = 0;
    virtual void set_loading_rect(tui::Rect area) = 0;
    virtual void draw_transcript(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_popup(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_todo_row(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_composer(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_subagent_list(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_bottom_bar(tui::Frame& frame, tui::Rect area) = 0;
    virtual void paint_document_selection(tui::Frame& frame) = 0;
    // The loading row as a selectable region (its rectangle, no scroll, its first row).
    virtual void record_loading_region(tui::Rect area) = 0;
    virtual void paint_loading_selection(tui::Frame& frame) = 0;

    // Loading row.
    virtual bool narrator_on() const = 0;
    virtual std::uint16_t notice_width() = 0;
    // The columns the loading indicator takes on the notice's row (the last of `area`).
    virtual std::uint16_t indicator_width(tui::Rect area) = 0;
    virtual std::uint16_t feedback_width() = 0;
    virtual void draw_narrator(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_loading_indicator(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_feedback(tui::Frame& frame, tui::Rect area) = 0;
    virtual void draw_notice(tui::Frame& frame, tui::Rect area) = 0;
};

// The whole frame.
void draw(FrameHost& host, tui::Frame& frame);
// The main screen on `area`.
void draw_base(FrameHost& host, tui::Frame& frame, tui::Rect area);
void draw_loading_area(FrameHost& host, tui::Frame& frame, tui::Rect area);
// For modal screens: transcript, loading row of `loading_h`, panel of
// `panel_h`, bottom bar and todo row (one row when a todo list exists).
frame_layout::BottomAppChunks bottom_app_chunks(bool has_todos, tui::Rect area, std::uint16_t loading_h,
                                                std::uint16_t panel_h);

// The cell style a frame is cleared with: the theme's background only.
tui::Style background_style();

}  // namespace qarv::ui
