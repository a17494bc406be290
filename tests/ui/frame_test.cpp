/*
 * Runs the frame's draw function against a host that records calls instead of painting, and checks
 * which pieces are drawn, in which order and where. A test sets the host's public fields, calls
 * run, then reads the recorded calls, areas and mouse regions. Some rectangles make a round trip:
 * draw hands the composer's to the host and reads it back to place the toasts, so the host has to
 * keep it. The tests cover the main screen, the loading row, the sidebar, which screen wins when
 * several are open, and frames with no room.
 */
#include "ui/frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/buffer.hpp"

namespace qarv::ui {
namespace {

using tui::Rect;

// Records every call in order; draws a letter into the rectangles it is given.
class Recorder final : public FrameHost {
public:
    OpenScreens open;
    bool sidebar = false;
    // Handed back unchanged whatever area main_inputs is asked about, so a test decides the row
    // counts itself.
    frame_layout::MainInputs inputs;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, Rect>> areas;
    ui::mouse::Regions regs;
    // The first two are kept from one call to the next because draw asks for them again when it
    // looks for the toast anchor. They start empty and keep their last value, so a Recorder that
    // has drawn a main screen still offers its rectangles on a later run.
    Rect composer, subagents, toast_anchor;
    bool sidebar_shown = false;

    ui::mouse::Regions& regions() override { return regs; }
    OpenScreens open_screens() const override { return open; }
    void sync_mentions() override { calls.push_back("mentions"); }
    void draw_trust_prompt(tui::Frame&, Rect a) override { note("trust", a); }
    void draw_modal(Modal m, tui::Frame&, Rect a) override { note("modal" + std::to_string(int(m)), a); }
    void draw_settings(tui::Frame&, Rect a) override { note("settings", a); }
    bool sidebar_switch() const override { return sidebar; }
    void set_sidebar_shown(bool shown) override { sidebar_shown = shown; }
    void draw_sidebar(tui::Frame&, Rect a) override {
        note("sidebar", a);
        regs.register_region(a, ui::mouse::MouseTarget::TodoSidebar);
    }
    // The anchor goes to its own field and not to the areas, so area_of does not find the toasts.
    void draw_toasts(tui::Frame&, Rect anchor) override {
        calls.push_back("toasts");
        toast_anchor = anchor;
    }
    Rect composer_rect() const override { return composer; }
    Rect subagent_list_rect() const override { return subagents; }
    frame_layout::MainInputs main_inputs(Rect) override { return inputs; }
    void set_composer_rect(Rect a) override { composer = a; }
    void set_loading_rect(Rect) override {}
    void draw_transcript(tui::Frame&, Rect a) override {
        note("transcript", a);
        regs.register_region(a, ui::mouse::MouseTarget::Transcript);
    }
    void draw_popup(tui::Frame&, Rect a) override { note("popup", a); }
    void draw_todo_row(tui::Frame&, Rect a) override {
        note("todo", a);
        regs.register_region(a, ui::mouse::MouseTarget::TodoRow);
    }
    void draw_composer(tui::Frame&, Rect a) override { note("composer", a); }
    void draw_subagent_list(tui::Frame&, Rect a) override {
        note("subagents", a);
        subagents = a;
        regs.register_region(a, ui::mouse::MouseTarget::SubagentList);
    }
    void draw_bottom_bar(tui::Frame&, Rect a) override {
        note("bottom", a);
        regs.register_region(a, ui::mouse::MouseTarget::BottomBar);
    }
    void paint_document_selection(tui::Frame&) override { calls.push_back("document-selection"); }
    void record_loading_region(Rect) override { calls.push_back("loading-region"); }
    void paint_loading_selection(tui::Frame&) override { calls.push_back("loading-selection"); }
    bool narrator_on() const override { return narrator; }
    std::uint16_t notice_width() override { return notice_cols; }
    std::uint16_t indicator_width(Rect) override { return indicator_cols; }
    std::uint16_t feedback_width() override { return feedback_cols; }
    void draw_narrator(tui::Frame&, Rect) override { calls.push_back("narrator"); }
    void draw_loading_indicator(tui::Frame&, Rect a) override { note("loading", a); }
    void draw_feedback(tui::Frame&, Rect) override { calls.push_back("feedback"); }
    void draw_notice(tui::Frame&, Rect a) override {
        calls.push_back("notice");
        notice_area = a;
    }

    // What the loading row asks its host for. With the defaults the narrator is off and the
    // notice, indicator and feedback want no columns, so a test sets just the ones it needs.
    bool narrator = false;
    std::uint16_t notice_cols = 0;
    std::uint16_t indicator_cols = 0;
    std::uint16_t feedback_cols = 0;
    Rect notice_area;

    // Finds the first area noted under the name, or null if that piece was not noted. The pointer
    // goes into the areas vector, so it must not be held across another draw, which may reallocate
    // it.
    const Rect* area_of(const std::string& name) const {
        for (const auto& [n, a] : areas)
            if (n == name) return &a;
        return nullptr;
    }

private:
    // The name is copied into the calls before it is moved into the areas; the other order would
    // record an empty or unspecified name.
    void note(std::string name, Rect a) {
        calls.push_back(name);
        areas.emplace_back(std::move(name), a);
    }
};

// Draws one whole frame of the given size into a throwaway buffer; what remains to check is in the
// host.
void run(Recorder& host, std::uint16_t w, std::uint16_t h) {
    tui::Buffer buf(Rect{0, 0, w, h});
    tui::Frame frame(buf, buf.area());
    draw(host, frame);
}

TEST(Frame, MainScreenDrawsItsPiecesAndRegistersRegionsInOrder) {
    Recorder host;
    host.inputs.has_visible_entry = true;
    host.inputs.popup_lines = 3;
    host.inputs.has_todos = true;
    host.inputs.subagents = 2;
    run(host, 80, 40);
    // The loading row is drawn after the document selection although it lies above the bottom bar,
    // and its own selection is painted after its region is recorded. The narrator, feedback and
    // notice calls come even though this host has the narrator off and asks for no columns.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"mentions", "transcript", "popup", "todo", "composer", "subagents",
                                                     "bottom", "document-selection", "narrator", "loading", "feedback",
                                                     "notice", "loading-region", "loading-selection", "toasts"}));
    std::vector<ui::mouse::MouseTarget> order;
    for (const auto& r : host.regs.list()) order.push_back(r.target);
    using T = ui::mouse::MouseTarget;
    EXPECT_EQ(order, (std::vector<T>{T::Transcript, T::Completion, T::TodoRow, T::Composer, T::SubagentList,
                                     T::BottomBar, T::LoadingRow}));
    // 40 rows: popup 5, todo 1, composer 5, subagents 3, bottom 1, loading 2, transcript the rest.
    EXPECT_EQ(*host.area_of("transcript"), (Rect{0, 0, 80, 23}));
    EXPECT_EQ(*host.area_of("loading"), (Rect{0, 23, 80, 2}));
    EXPECT_EQ(*host.area_of("bottom"), (Rect{0, 39, 80, 1}));
    EXPECT_EQ(host.toast_anchor, host.composer);
}

TEST(Frame, LoadingRowIsThreeRowsUntilAnEntryIsVisible) {
    for (bool visible : {false, true}) {
        Recorder host;
        host.inputs.has_visible_entry = visible;
        run(host, 80, 24);
        EXPECT_EQ(host.area_of("loading")->height, visible ? 2 : 3);
    }
}

// The notice never runs into the indicator on their shared row: a space
// stays between them and the notice gets only what is left.
TEST(Frame, LoadingRowKeepsASpaceBeforeTheNotice) {
    struct Case {
        const char* name;
        std::uint16_t indicator, notice, feedback;
        bool narrator;
        std::uint16_t notice_x, notice_width;
    };
    // The notice is pushed to the right end and cut on its left limit: a 50-column indicator and a
    // space leave it columns 51 to 79, so 29 of the 40 it wants. In the last case the narrator
    // takes 32 columns, so the notice starts at 32 + 20 + 1 = 53; 9 feedback columns and a gap end
    // it at 70, leaving 17. An indicator width of 0 stands for one drawn on another row.
    const Case cases[] = {
        {"both fit", 40, 20, 0, false, 60, 20},
        {"the notice is cut after a space", 50, 40, 0, false, 51, 29},
        {"an indicator on another row leaves the row to the notice", 0, 90, 0, false, 0, 80},
        {"an indicator as wide as the row leaves no room", 80, 10, 0, false, 80, 0},
        {"the narrator and the feedback bar keep their columns", 20, 40, 9, true, 53, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder host;
        host.indicator_cols = c.indicator;
        host.notice_cols = c.notice;
        host.feedback_cols = c.feedback;
        host.narrator = c.narrator;
        tui::Buffer buf(Rect{0, 0, 80, 2});
        tui::Frame frame(buf, buf.area());
        // Calls the loading area directly, so the widths are tested against a known 80-column row
        // and not one cut out by the frame layout.
        draw_loading_area(host, frame, Rect{0, 0, 80, 2});
        EXPECT_EQ(host.notice_area.x, c.notice_x);
        EXPECT_EQ(host.notice_area.width, c.notice_width);
    }
}

TEST(Frame, SidebarFromSixtyColumns) {
    struct Case {
        std::uint16_t width;
        std::optional<Rect> sidebar;
    };
    for (const Case& c : {Case{59, std::nullopt}, Case{60, Rect{40, 0, 20, 24}}, Case{144, Rect{96, 0, 48, 24}},
                          Case{200, Rect{152, 0, 48, 24}}}) {
        Recorder host;
        host.sidebar = true;
        run(host, c.width, 24);
        // The host is told whether the sidebar really appears, not just whether its switch is on:
        // at 59 columns the switch is on and the answer is still false.
        EXPECT_EQ(host.sidebar_shown, c.sidebar.has_value()) << c.width;
        const Rect* drawn = host.area_of("sidebar");
        EXPECT_EQ(drawn ? std::optional<Rect>(*drawn) : std::nullopt, c.sidebar) << c.width;
        // The bottom bar stands for the main part here: it must give up exactly the sidebar's
        // columns, 200 - 48 = 152 in the widest case.
        const std::uint16_t main_width = c.sidebar ? c.width - c.sidebar->width : c.width;
        EXPECT_EQ(host.area_of("bottom")->width, main_width) << c.width;
    }
}

TEST(Frame, ScreenPrecedence) {
    struct Case {
        const char* name;
        std::function<void(OpenScreens&)> open;
        std::vector<std::string> drawn;  // the calls other than the main screen's
    };
    const std::string approval = "modal" + std::to_string(int(Modal::Approval));
    const std::string resume = "modal" + std::to_string(int(Modal::ResumePicker));
    for (const Case& c : {
             Case{"two_modals_draw_only_the_first",
                  [](OpenScreens& o) {
                      // The resume picker is opened first, so the result shows that precedence
                      // comes from the modals' own order and not from the order of opening.
                      o[Modal::ResumePicker] = true;
                      o[Modal::Approval] = true;
                  },
                  {approval}},
             Case{"settings_over_the_main_screen", [](OpenScreens& o) { o.settings = true; }, {"bottom", "settings"}},
             Case{"a_modal_hides_the_settings",
                  [](OpenScreens& o) {
                      o.settings = true;
                      o[Modal::ResumePicker] = true;
                  },
                  {resume}},
             Case{"trust_prompt_alone",
                  [](OpenScreens& o) {
                      o.trust = true;
                      o[Modal::Approval] = true;
                      o.settings = true;
                  },
                  {"trust"}},
         }) {
        Recorder host;
        c.open(host.open);
        host.sidebar = true;
        run(host, 100, 30);
        std::vector<std::string> got;
        // The bottom bar is drawn with the main screen, so its name in this list tells that the
        // main screen was drawn; a modal replaces that screen while the settings are laid over it.
        for (const auto& call : host.calls)
            if (call == "bottom" || call == "settings" || call == "trust" || call.starts_with("modal")) got.push_back(call);
        EXPECT_EQ(got, c.drawn) << c.name;
        EXPECT_EQ(host.calls.back(), "toasts") << c.name;
        const bool trust = host.open.trust;
        EXPECT_EQ(host.area_of("sidebar") != nullptr, !trust) << c.name << ": the trust prompt takes the whole frame";
        // The same decision asked for without drawing must agree with the calls: the main screen
        // counts as drawn under the settings, but not under a modal or the trust prompt.
        const Drawn d = drawn_screens(host.open);
        EXPECT_EQ(d.main(), !trust && !d.modal) << c.name;
    }
}

TEST(Frame, ToastAnchorFallsBackToTheSubagentListThenTheLastRow) {
    Recorder host;
    host.inputs.viewing_child = true;  // no composer rows
    host.inputs.subagents = 2;
    run(host, 80, 24);
    EXPECT_EQ(host.composer.height, 0);
    EXPECT_EQ(host.toast_anchor, host.subagents);

    // A new Recorder is needed, because the first one still holds the subagent rectangle from its
    // run and would offer it as an anchor. With both rectangles empty the anchor is the last row,
    // 23 of 24, with no height.
    Recorder modal;
    modal.open[Modal::Rewind] = true;
    run(modal, 80, 24);
    EXPECT_EQ(modal.toast_anchor, (Rect{0, 23, 80, 0}));
}

TEST(Frame, ZeroSizedFrameRegistersNothing) {
    Recorder host;
    host.inputs.popup_lines = 2;
    run(host, 0, 0);
    // The Recorder registers the areas it is handed without looking at their size, so an empty
    // list means that no zero-sized rectangle ends up as a mouse target.
    EXPECT_TRUE(host.regs.list().empty());
    EXPECT_EQ(host.toast_anchor, (Rect{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qarv::ui
