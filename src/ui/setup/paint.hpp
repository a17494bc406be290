// The set-up wizard's frames: the whole-screen entry point, the shared panel
// (mascot, orange title, subtitle and a column of typed rows) that screens 2
// to 6 describe themselves with, and the welcome and theme screens, which lay
// themselves out.
//
//   paint::PaintView view{regions, hover, drag, links, banner.chat_frame(), now};
//   paint::draw(state, buffer, buffer.area(), view);
//
// Besides cells a frame leaves hit data: the input cards in the wizard state,
// the theme rows in the wizard state, the links in `view.links` and mouse
// regions in `view.regions` (the caller clears those before the frame).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "setup/wizard/mod.hpp"
#include "tui/buffer.hpp"
#include "ui/transcript/hits.hpp"

namespace qarv::setup::wizard::paint {

// What the frame reads and writes of the application beyond the wizard state.
struct PaintView {
    qarv::ui::mouse::Regions& regions;
    std::optional<tui::Position> hover;          // the last pointer position
    std::optional<std::uint64_t> preview_drag;   // a thumb drag of the preview's bar
    std::vector<ui::transcript::VisibleLink>& links;
    std::string mascot;                          // three lines of braille
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Fixed colours, the same on every theme.
inline constexpr std::uint32_t kTitleOrange = 0xFF5A00;
inline constexpr std::uint32_t kMarkerOrange = 0xFF8205;
inline constexpr std::uint32_t kCardBorder = 0x303040;
tui::Color gradient(std::size_t index);

void draw(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view);

namespace options {
struct Opt {
    std::string_view label;
    std::string_view badge;  // empty for none
    std::string_view description;
};
}  // namespace options

namespace panel {

enum class SubtitleKind : std::uint8_t { Muted, Strong };
struct Subtitle {
    std::string text;
    SubtitleKind kind = SubtitleKind::Muted;
};

struct Hint {
    struct Press {
        std::string key;
        std::string rest;
    };
    struct Navigate {
        std::string back;
    };
    struct SignIn {
        sign_in::SignInVariant variant;
    };
    std::variant<Press, Navigate, SignIn> kind;
};

struct Row {
    struct Spacer {
        std::uint16_t count = 0;
    };
    struct Input {
        OnboardingInput input;
        std::string label;
        std::string placeholder;
        bool focused = false;
        bool masked = false;
        InputCard card = InputCard::Domain;
    };
    struct Feedback {
        ValidationState feedback;
    };
    struct Note {
        std::string text;
    };
    struct LinkLine {
        std::string url;
    };
    struct OptionCards {
        std::vector<options::Opt> options;
        std::size_t selected = 0;
    };
    struct StepCards {
        sign_in::BrowserSignInState sign_in;
        sign_in::SignInStep step;
    };
    struct WarningLines {
        std::vector<std::string> lines;
    };
    struct UrlHelp {};
    struct MutedLines {
        std::vector<std::string> lines;
    };
    using Kind = std::variant<Spacer, Input, Feedback, Note, LinkLine, OptionCards, StepCards, WarningLines, UrlHelp,
                              MutedLines, Hint>;
    Kind kind;

    // Rows it takes at content width `width`.
    std::uint16_t height(std::uint16_t width) const;
};

void render(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view, const std::string& mascot,
            const std::string& title, const Subtitle& subtitle, const std::vector<Row>& rows);

}  // namespace panel

namespace input {
void draw_input_card(tui::Buffer& buf, tui::Rect rect, const OnboardingInput& input, bool focused,
                     std::string_view label, std::string_view placeholder, bool masked);
void draw_validation_feedback(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                              const ValidationState& feedback);
void draw_wrapped(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, std::string_view text,
                  tui::Color color);
void draw_press_hint(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view key, std::string_view rest);
tui::Style input_cursor_style();
}  // namespace input

namespace welcome {
inline constexpr std::string_view kGreeting = "Welcome to Zorvane Qarv - Let's get you started!";
void draw(const OnboardingState& state, tui::Buffer& buf, tui::Rect area);
}  // namespace welcome

namespace browser_sign_in {
// Shown when not succeeded, a URL exists, and it was shown or arrived more than 3 s ago.
bool url_help_visible(const sign_in::BrowserSignInState& s, std::chrono::steady_clock::time_point now);
std::vector<std::string> reveal_lines(std::string_view url);
}  // namespace browser_sign_in

namespace api_key {
std::string title_provider_name(std::string_view name);
}  // namespace api_key

namespace theme_selection {
// The 22-line markdown sample shown in the preview box.
extern const std::string_view kPreviewSample;
void draw(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view);
}  // namespace theme_selection

}  // namespace qarv::setup::wizard::paint
