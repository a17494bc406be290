#include <gtest/gtest.h>

#include "server/effect.hpp"
#include "ui/theme.hpp"
#include "ui/transcript/diff.hpp"
#include "ui/transcript/entry/effect.hpp"
#include "ui/transcript/entry/effect_body.hpp"

namespace {

using namespace qarv::ui::transcript;
using qarv::server::effect::EffectEntry;
using qarv::server::json::Json;
namespace theme = qarv::ui::theme;

EffectEntry entry(const std::string& text) {
    auto e = qarv::server::record::decode<EffectEntry>(Json::parse(text));
    EXPECT_TRUE(e.has_value()) << text;
    return e ? *e : EffectEntry{};
}

std::vector<std::string> rows(const qarv::ui::markdown::links::LinkedLines& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines.lines()) out.push_back(l.text());
    return out;
}

class EffectRender : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { theme::registry::set_active_index(*theme::registry::index_of(GetParam())); }
    void TearDown() override { theme::registry::set_active_index(0); }
};

TEST_P(EffectRender, GlyphsByStateAndTick) {
    const std::string shell = R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"make"}},"state":)";
    struct Case {
        std::string state;
        bool in_progress;
        bool local;
        std::uint64_t tick;
        std::string header;
    };
    const Case cases[] = {
        {R"({"status":"running"})", true, false, 15, "■ Ran make"},
        {R"({"status":"running"})", true, false, 16, "□ Ran make"},
        {R"({"status":"running"})", true, true, 12, "✕ Ran make"},
        {R"({"status":"completed"})", false, false, 0, "▪ Ran make"},
        {R"({"status":"completed","outputText":"ok"})", false, false, 0, "⏵ Ran make"},
        {R"({"status":"failed"})", false, false, 0, "⏵ Ran make"},
        {R"({"status":"cancelled"})", false, false, 0, "⏵ make"},
    };
    for (const auto& c : cases) {
        qarv::ui::markdown::links::LinkedLines lines;
        entry::effect::EffectContext ctx;
        ctx.in_progress = c.in_progress;
        ctx.local = c.local;
        entry::effect::push_effect(lines, entry(shell + c.state + "}"), ctx, std::nullopt, c.tick, 40, nullptr);
        ASSERT_FALSE(lines.lines().empty());
        EXPECT_EQ(lines.lines().front().text(), c.header) << c.state;
    }
}

TEST_P(EffectRender, ExpandedShellBodyAndHeaderMessage) {
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect::EffectContext ctx;
    ctx.expanded = true;
    entry::effect::push_effect(lines,
                               entry(R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"ls"}},)"
                                     R"("state":{"status":"completed","output":{"stdout":"a\nb"}}})"),
                               ctx, std::nullopt, 0, 40, nullptr);
    EXPECT_EQ(rows(lines), (std::vector<std::string>{"⏷ Ran ls", "  ⎢ a", "  ⎣ b"}));

    const auto header = entry::effect::header_message("one two three four", 12, 4, false, false);
    EXPECT_EQ(header, std::vector<std::string>{"one two…"});
    EXPECT_EQ(entry::effect::header_message("a\nb\nc", 1, 4, true, false), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_P(EffectRender, EditDiffAtLine120) {
    const auto occ = std::vector<diff::DiffOccurrence>{{"a", "b", 120}};
    EXPECT_EQ(diff::gutter_width(occ), 6);
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect_body::push_edit_diff(lines, diff::render_edit_diff(occ, "rs"), 20, {});
    const auto drawn = rows(lines);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(drawn[0].starts_with("  ⎢ 120 - a")) << drawn[0];
    EXPECT_TRUE(drawn[1].starts_with("  ⎣ 120 + b")) << drawn[1];
    const bool banded = !theme::is_ansi();
    EXPECT_EQ(lines.lines()[0].spans.back().style.bg.has_value(), banded);

    const auto many = std::vector<diff::DiffOccurrence>{{"x", "y", 8}, {"x", "y", 40}, {"x", "y", 1200}};
    EXPECT_EQ(diff::gutter_width(many), 7);
    std::size_t gaps = 0;
    for (const auto& r : diff::render_edit_diff(many, "")) gaps += r.spans.front().content == "⋯";
    EXPECT_EQ(gaps, 2u);
}

INSTANTIATE_TEST_SUITE_P(Themes, EffectRender, ::testing::Values("ansi-dark", "textual-dark"));

}  // namespace
