/*
 * Pushes key, paste, mouse and resize events through a TerminalInputFilter and checks which come
 * out again. A terminal's color reply reaches the program as ordinary key presses; the filter
 * starts holding at Alt+], keeps holding while the keys still fit such a reply, and swallows them
 * at the terminator. When a key does not fit, the held keys are dropped rather than replayed and
 * just that key is forwarded. The helpers build event lists for the tables, and the later tests
 * cover the size limit, the time limit and the prefix check on plain strings.
 */
#include "terminal/terminal_input_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qarv::terminal_input_filter {
namespace {

using namespace std::chrono_literals;
using tui::Event;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;

// Defaults to an unmodified press, so a test spells out modifiers or a release just where they
// matter.
Event ch(char32_t c, std::uint8_t m = tui::mods::kNone, KeyKind k = KeyKind::Press) {
    return KeyEvent{KeyCode::ch(c), m, k};
}
const Event kOscStart = ch(']', tui::mods::kAlt);
const Event kBel = ch('g', tui::mods::kControl);
const Event kSt = ch('\\', tui::mods::kAlt);

// The cast to unsigned char keeps a byte above 0x7f from being sign-extended into a huge char32_t.
std::vector<Event> text(std::string_view s) {
    std::vector<Event> out;
    for (char c : s) out.push_back(ch(static_cast<unsigned char>(c)));
    return out;
}

struct Case {
    const char* name;
    std::vector<Event> in;
    std::vector<Event> forwarded;
};

std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses a new filter per call and one timestamp for all its events, so the time limit cannot end a
// hold here.
std::vector<Event> run(const std::vector<Event>& in) {
    TerminalInputFilter f;
    std::vector<Event> out;
    const auto t0 = Clock::now();
    for (const auto& e : in)
        for (auto& passed : f.push(e, t0)) out.push_back(std::move(passed));
    return out;
}

TEST(TerminalInputFilter, ForwardsOrSwallows) {
    const Event enter = KeyEvent{KeyCode::of(KeyCode::Type::Enter)};
    const Event paste = tui::Paste{"p"};
    const Event mouse = tui::MouseEvent{};
    const Event resize = tui::Resize{80, 24};
    const Event release = ch('x', tui::mods::kNone, KeyKind::Release);
    // In "four digits", ] and 1, 2, 3 are held; the 4 cannot extend the run, so the four held
    // events vanish and 4 comes out. Paste, mouse and resize leave the hold intact: the text after
    // them is still swallowed.
    const Case cases[] = {
        {"reply ended by BEL", concat({{kOscStart}, text("11;rgb:1e1e/1e1e/1e1e"), {kBel}}), {}},
        {"reply ended by ESC \\", concat({{kOscStart}, text("11;rgb:ffff/ffff/ffff"), {kSt}}), {}},
        {"reply of OSC 10 too", concat({{kOscStart}, text("10;rgb:ab/cd/ef"), {kBel}}), {}},
        {"no digits", concat({{kOscStart}, text("a")}), text("a")},
        {"four digits", concat({{kOscStart}, text("1234")}), text("4")},
        {"wrong prefix", concat({{kOscStart}, text("11;rgba")}), text("a")},
        {"non-hex after rgb:", concat({{kOscStart}, text("11;rgb:1g")}), text("g")},
        {"enter breaks the hold", {kOscStart, enter}, {enter}},
        {"other events pass while holding",
         concat({{kOscStart}, text("11"), {paste, mouse, resize}, text(";rgb:0/0/0"), {kBel}}),
         {paste, mouse, resize}},
        {"release while holding dropped", concat({{kOscStart, release}, text("1"), {kBel}}), {}},
        {"release with nothing held passes", {release}, {release}},
        {"alt+shift+] starts no hold", {ch(']', tui::mods::kAlt | tui::mods::kShift)},
         {ch(']', tui::mods::kAlt | tui::mods::kShift)}},
        {"shift characters are plain", concat({{kOscStart}, text("11;rgb:"), {ch('A', tui::mods::kShift)}, {kBel}}), {}},
        {"ctrl key breaks the hold", {kOscStart, ch('c', tui::mods::kControl)}, {ch('c', tui::mods::kControl)}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.in), c.forwarded) << c.name;
}

TEST(TerminalInputFilter, HoldLimitOf63Events) {
    // "]11;rgb:" then hex digits: 63 held events, the 64th is forwarded.
    auto in = concat({{kOscStart}, text("11;rgb:")});
    while (in.size() < 63) in.push_back(ch('f'));
    // Alt+] and the seven characters of "11;rgb:" make 8 events, and 55 times f fills up to 63.
    // The e is a hex digit that would otherwise fit, so just the limit can push it out.
    in.push_back(ch('e'));
    EXPECT_EQ(run(in), std::vector<Event>{ch('e')});
}

TEST(TerminalInputFilter, ExpiresAfterHoldLimitFromFirstEvent) {
    TerminalInputFilter f;
    const auto t0 = Clock::now();
    EXPECT_TRUE(f.push(kOscStart, t0).empty());
    // The second key must not restart the clock: the run expires at 500 ms after the first event,
    // just 100 ms after this one.
    EXPECT_TRUE(f.push(ch('1'), t0 + 400ms).empty());
    f.flush_expired(t0 + 499ms);
    EXPECT_TRUE(f.holding());
    f.flush_expired(t0 - 1s);  // clock went backwards: not expired
    EXPECT_TRUE(f.holding());
    EXPECT_TRUE(f.flush_expired(t0 + 500ms).empty());
    EXPECT_FALSE(f.holding());
    // The dropped run is gone: a terminator now is an ordinary key.
    EXPECT_EQ(f.push(kBel, t0 + 600ms), std::vector<Event>{kBel});
}

TEST(TerminalInputFilter, PartialColorReport) {
    // Up to three digits may follow the ], then ";rgb:" in order, then hex digits of either case
    // and slashes. Without the leading ] nothing matches, not even the empty string.
    const std::pair<const char*, bool> cases[] = {
        {"]", true},          {"]1", true},          {"]123", true},        {"]1234", false},
        {"]a", false},        {"]11;", true},        {"]11;rg", true},      {"]11;rgb:", true},
        {"]11;rgb:0aF/", true}, {"]11;rgb:x", false}, {"]11;rgx", false},    {"11", false},
        {"", false},          {"]11;rgb:ff/ff/ff", true},
    };
    for (auto [buffer, expected] : cases) EXPECT_EQ(is_partial_color_report(buffer), expected) << buffer;
}

}  // namespace
}  // namespace qarv::terminal_input_filter
