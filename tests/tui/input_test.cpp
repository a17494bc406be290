/*
 * Feeds raw terminal bytes to InputDecoder and compares the events that come out, mostly as the
 * text describe() gives them. The table and the two tests after it go through decode(), which
 * makes a new decoder per call, feeds the chunks in order and then flushes once, as if the input
 * had gone quiet. The last three tests drive a decoder by hand, because they look at state between
 * reads: how many bytes it holds, whether it wants a timeout, and how a long paste is cut into
 * pieces.
 */
#include "tui/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qarv::tui {
namespace {

// Feeds `chunks` one read at a time, then lets the quiet wait pass, and renders
// every event.
std::vector<std::string> decode(const std::vector<std::string>& chunks) {
    // A decoder keeps unfinished bytes between feeds, so each call needs its own; a shared one
    // would carry a cut sequence into the next case.
    InputDecoder d;
    std::vector<std::string> out;
    for (const auto& c : chunks)
        for (const auto& e : d.feed(c)) out.push_back(describe(e));
    // The flush comes only after the last chunk, so a sequence split over several chunks is still
    // joined. It settles what is left: a held "\x1b" comes out as "key Esc press", while a cut
    // "\x1b[1;5" gives nothing.
    for (const auto& e : d.flush_timeout()) out.push_back(describe(e));
    return out;
}

// One row of the table. Each string in chunks is a separate read, so the places where the input is
// cut are part of the case. An empty events list means the bytes must be swallowed without any
// event.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter, so a failure names the case and does not dump the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Modifier parameters are one plus a bit set: shift 1, alt 2, ctrl 4, so "1;8" is 1+7,
// Ctrl+Alt+Shift. Mouse reports count from 1 and events from 0, so "10;5" becomes 9,4. When adding
// rows, split a literal after a hex escape if the next character is a hex digit: "\x1b" "a" is ESC
// then a, but "\x1ba" would be read as one escape. A string holding a zero byte needs an explicit
// length, as in the control bytes row, or it ends at the zero.
const Case kCases[] = {
    // Plain text, control bytes and UTF-8.
    {"ascii", {"aZ1 "}, {"key a press", "key Shift+Z press", "key 1 press", "key   press"}},
    {"control bytes", {std::string("\x01\x03\x07\x0a\x0d\x09\x7f\x00\x1c\x1f", 10)},
     {"key Ctrl+a press", "key Ctrl+c press", "key Ctrl+g press", "key Ctrl+j press", "key Enter press",
      "key Tab press", "key Backspace press", "key Ctrl+  press", "key Ctrl+4 press", "key Ctrl+7 press"}},
    {"utf-8 keys", {"é€😀É"}, {"key é press", "key € press", "key 😀 press", "key Shift+É press"}},
    {"utf-8 split across reads", {"\xf0\x9f", "\x98", "\x80x"}, {"key 😀 press", "key x press"}},
    {"invalid utf-8 becomes U+FFFD", {"\xff" "a\xc3(", "\xed\xa0\x80"},
     {"key \xef\xbf\xbd press", "key a press", "key \xef\xbf\xbd press", "key ( press", "key \xef\xbf\xbd press",
      "key \xef\xbf\xbd press", "key \xef\xbf\xbd press"}},
    {"utf-8 cut at the quiet wait", {"\xe2\x82"}, {"key \xef\xbf\xbd press"}},

    // ESC: lone, Alt prefix, doubled.
    {"lone esc after the wait", {"\x1b"}, {"key Esc press"}},
    {"esc then key in a later read", {"\x1b", "x"}, {"key Alt+x press"}},
    {"alt prefixes", {"\x1b" "a\x1b" "A\x1b\x7f\x1b\x0d\x1b\x01\x1b" "é"},
     {"key Alt+a press", "key Alt+Shift+A press", "key Alt+Backspace press", "key Alt+Enter press",
      "key Ctrl+Alt+a press", "key Alt+é press"}},
    {"two esc presses", {"\x1b\x1b"}, {"key Esc press", "key Esc press"}},
    {"esc then a sequence", {"\x1b\x1b[A"}, {"key Esc press", "key Up press"}},
    {"esc [ and esc O alone are alt keys", {"\x1b["}, {"key Alt+[ press"}},
    {"esc O alone", {"\x1bO"}, {"key Alt+Shift+O press"}},
    {"late colour reply as keystrokes", {"\x1b]11;rgb:1e/ff\x07\x1b\\"},
     {"key Alt+] press", "key 1 press", "key 1 press", "key ; press", "key r press", "key g press",
      "key b press", "key : press", "key 1 press", "key e press", "key / press", "key f press", "key f press",
      "key Ctrl+g press", "key Alt+\\ press"}},

    // Cursor and function keys, with every modifier encoding.
    {"csi and ss3 cursor keys", {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOA\x1bOH\x1b[Z"},
     {"key Up press", "key Down press", "key Right press", "key Left press", "key Home press", "key End press",
      "key Up press", "key Home press", "key Shift+BackTab press"}},
    {"xterm modifiers", {"\x1b[1;2A\x1b[1;3B\x1b[1;5C\x1b[1;9D\x1b[1;8H\x1b[1;17F\x1b[1;33A"},
     {"key Shift+Up press", "key Alt+Down press", "key Ctrl+Right press", "key Super+Left press",
      "key Ctrl+Alt+Shift+Home press", "key Hyper+End press", "key Meta+Up press"}},
    {"lock states are not modifiers", {"\x1b[1;65A\x1b[97;129u"}, {"key Up press", "key a press"}},
    {"ss3 function keys and modifiers", {"\x1bOP\x1bOS\x1bO5Q\x1bOM"},
     {"key F1 press", "key F4 press", "key Ctrl+F2 press", "key Enter press"}},
    {"tilde keys", {"\x1b[2~\x1b[3;5~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
     {"key Insert press", "key Ctrl+Delete press", "key PageUp press", "key PageDown press", "key Home press",
      "key End press", "key Home press", "key End press"}},
    {"function keys F1..F20 by legacy codes",
     {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[25~\x1b[29~\x1b[31~\x1b[34~\x1b[[A\x1b[[E"},
     {"key F1 press", "key F5 press", "key F6 press", "key F10 press", "key F11 press", "key F12 press",
      "key F13 press", "key F16 press", "key F17 press", "key F20 press", "key F1 press", "key F5 press"}},
    {"F3 and cursor reports", {"\x1b[1;2R\x1b[R\x1b[12;40R"}, {"key Shift+F3 press", "key F3 press"}},
    {"csi-u keys", {"\x1b[97;5u\x1b[27u\x1b[13;2u\x1b[9;2u\x1b[127;3u\x1b[57376u\x1b[57386u\x1b[57387;9u"},
     {"key Ctrl+a press", "key Esc press", "key Shift+Enter press", "key Shift+BackTab press",
      "key Alt+Backspace press", "key F13 press", "key F23 press", "key Super+F24 press"}},
    {"csi-u kinds", {"\x1b[97;1:1u\x1b[97;1:2u\x1b[97;5:3u\x1b[1;1:3A\x1b[3;1:2~"},
     {"key a press", "key a repeat", "key Ctrl+a release", "key Up release", "key Delete repeat"}},
    {"csi-u shifted alternate", {"\x1b[97:65;2u"}, {"key A press"}},
    {"csi-u keypad and modifier keys", {"\x1b[57399u\x1b[57414u\x1b[57441u"},
     {"key 0 press", "key Enter press", "key Modifier57441 press"}},
    {"modifyOtherKeys", {"\x1b[27;5;13~\x1b[27;3;97~"}, {"key Ctrl+Enter press", "key Alt+a press"}},
    {"sequence split across reads", {"\x1b", "[", "1;", "5", "A"}, {"key Ctrl+Up press"}},

    // Mouse.
    {"sgr mouse", {"\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m\x1b[<35;1;1M\x1b[<64;3;4M\x1b[<65;3;4M\x1b[<2;1;1M\x1b[<1;1;1m"},
     {"mouse down left 9,4", "mouse drag left 10,4", "mouse up left 10,4", "mouse moved 0,0",
      "mouse scroll-up 2,3", "mouse scroll-down 2,3", "mouse down right 0,0", "mouse up middle 0,0"}},
    {"sgr mouse modifiers and wide coordinates", {"\x1b[<20;300;2M\x1b[<66;1;1M\x1b[<67;1;1M\x1b[<64;1;1m"},
     {"mouse down left 299,1 mods=3", "mouse scroll-left 0,0", "mouse scroll-right 0,0"}},
    {"urxvt and x10 mouse", {"\x1b[32;5;6M\x1b[M !!"}, {"mouse down left 4,5", "mouse down left 0,0"}},
    {"sgr mouse split", {"\x1b[<0;1", "0;5M"}, {"mouse down left 9,4"}},

    // Focus and paste.
    {"focus", {"\x1b[I\x1b[O"}, {"focus gained", "focus lost"}},
    {"paste", {"\x1b[200~hi\x1b[A\r\nthere\x1b[201~x"}, {"paste \"hi\x1b[A\r\nthere\"", "key x press"}},
    {"paste end marker split", {"\x1b[200~ab\x1b[2", "01", "~c"}, {"paste \"ab\"", "key c press"}},
    {"start marker inside a paste is text", {"\x1b[200~a\x1b[200~b\x1b[201~"}, {"paste \"a\x1b[200~b\""}},
    {"partial end marker inside a paste is text", {"\x1b[200~a\x1b[20", "1x\x1b[201~"}, {"paste \"a\x1b[201x\""}},
    {"paste survives the quiet wait", {"\x1b[200~ab"}, {}},
    {"paste with invalid utf-8", {"\x1b[200~\xff\x1b[201~"}, {"paste \"\xef\xbf\xbd\""}},

    // Replies, unknown and malformed sequences.
    {"query replies carry no input", {"\x1b[?1u\x1b[?62;22c\x1b[?2026;2$y\x1b[>1;2;3c" "a"}, {"key a press"}},
    {"unknown csi dropped whole", {"\x1b[99X\x1b[1;2;3;4A\x1b[201~b"}, {"key b press"}},
    {"control byte inside csi restarts", {"\x1b[1;\x1b[B"}, {"key Down press"}},
    {"unknown ss3 dropped", {"\x1bOz" "a"}, {"key a press"}},
    {"cut csi dropped at the quiet wait", {"\x1b[1;5"}, {}},
};

class DecoderCases : public ::testing::TestWithParam<Case> {};

// The whole vector is compared, so an extra, missing or reordered event fails the case as surely
// as a wrong one.
TEST_P(DecoderCases, DecodesBytesToEvents) {
    const Case& c = GetParam();
    EXPECT_EQ(decode(c.chunks), c.events);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. "utf-8 keys" becomes "utf_8_keys", so two case names must differ in more than
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, DecoderCases, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // std::isalnum is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast.
    for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// Every split of a mixed input into two reads gives the same events as one read.
TEST(InputDecoder, AnySplitGivesTheSameEvents) {
    // Mixes a two-byte character, CSI and SS3 sequences, a mouse report, a paste, focus and an Alt
    // key, so the cuts fall inside each kind of sequence. It ends on a complete sequence, which
    // leaves nothing for the flush to settle.
    const std::string input =
        "a\x1b[1;5A\xc3\xa9\x1b[<0;3;4M\x1b[200~p\x1b[201~\x1b[97;5u\x1bOP\x1b[I\x1bx\x1b[3~";
    const auto whole = decode({input});
    // Without this, a decoder that returned nothing would pass, since the loop would compare empty
    // lists with empty lists.
    ASSERT_FALSE(whole.empty());
    // The cut runs from 1 to size - 1, so neither read is empty. A cut just after ESC must not
    // yield an Esc key, because no quiet wait passes between the two reads.
    for (std::size_t cut = 1; cut < input.size(); ++cut)
        EXPECT_EQ(decode({input.substr(0, cut), input.substr(cut)}), whole) << "cut at " << cut;
}

// A key as each kind of terminal reports it: the keyboard enhancement protocol,
// xterm at modifyOtherKeys level 2, tmux with extended keys on (the bytes both
// send, as read from them), and the plain bytes of a terminal in neither mode.
// Every form gives the event the enhancement protocol gives, so each binding
// works the same everywhere.
TEST(InputDecoder, ModifiedKeysDecodeAlikeInEveryForm) {
    // One key with the bytes that stand for it in each mode. The four forms are decoded separately
    // and must all give the same single event.
    struct Forms {
        std::string event;
        std::string enhanced;
        std::string xterm;
        std::string tmux;
        std::string legacy;  // empty: no plain form tells the key apart
    };
    // Built by count because a std::string made from the literal "\0" would stop at the zero and
    // be empty, and the loop below would then skip the form.
    const std::string nul(1, '\0');
    // The forms may disagree on the letter's case: for Ctrl+Shift+c the enhanced form sends 99
    // (c), while the other two send 67 (C) with the same modifier 6. All must come out as
    // lower-case c with Shift named. Plain Shift+A keeps its capital.
    const Forms keys[] = {
        {"key Shift+Enter press", "\x1b[13;2u", "\x1b[27;2;13~", "\x1b[13;2u", ""},
        {"key Ctrl+Enter press", "\x1b[13;5u", "\x1b[27;5;13~", "\x1b[13;5u", ""},
        {"key Alt+Enter press", "\x1b[13;3u", "\x1b[27;3;13~", "\x1b\r", "\x1b\r"},
        {"key Ctrl+c press", "\x1b[99;5u", "\x1b[27;5;99~", "\x03", "\x03"},
        {"key Ctrl+d press", "\x1b[100;5u", "\x1b[27;5;100~", "\x04", "\x04"},
        {"key Ctrl+g press", "\x1b[103;5u", "\x1b[27;5;103~", "\x07", "\x07"},
        {"key Ctrl+j press", "\x1b[106;5u", "\x1b[27;5;106~", "\n", "\n"},
        {"key Ctrl+y press", "\x1b[121;5u", "\x1b[27;5;121~", "\x19", "\x19"},
        {"key Ctrl+z press", "\x1b[122;5u", "\x1b[27;5;122~", "\x1a", "\x1a"},
        {"key Ctrl+Shift+c press", "\x1b[99;6u", "\x1b[27;6;67~", "\x1b[67;6u", ""},
        {"key Ctrl+Shift+k press", "\x1b[107;6u", "\x1b[27;6;75~", "\x1b[75;6u", ""},
        {"key Ctrl+Alt+Shift+x press", "\x1b[120;8u", "\x1b[27;8;88~", "\x1b[88;8u", ""},
        {"key Shift+A press", "A", "\x1b[27;2;65~", "A", "A"},
        {"key Alt+b press", "\x1b[98;3u", "\x1b[27;3;98~", "\x1b" "b", "\x1b" "b"},
        {"key Ctrl+  press", "\x1b[32;5u", "\x1b[27;5;32~", nul, nul},
        {"key Ctrl+Tab press", "\x1b[9;5u", "\x1b[27;5;9~", "\x1b[9;5u", ""},
        {"key Shift+BackTab press", "\x1b[9;2u", "\x1b[Z", "\x1b[Z", "\x1b[Z"},
        {"key Alt+Backspace press", "\x1b[127;3u", "\x1b[27;3;127~", "\x1b\x7f", "\x1b\x7f"},
        {"key Shift+Esc press", "\x1b[27;2u", "\x1b[27;2;27~", "\x1b[27;2u", ""},
    };
    for (const Forms& k : keys) {
        // A list of exactly one event, so a form that also leaks a stray key fails.
        const std::vector<std::string> expected{k.event};
        for (const std::string& form : {k.enhanced, k.xterm, k.tmux, k.legacy}) {
            // Decoding an empty string yields no events and could not match the expected one.
            if (form.empty()) continue;
            // PrintToString escapes the control bytes, so a failure message shows the sequence and
            // does not send it to the terminal.
            EXPECT_EQ(decode({form}), expected) << k.event << " from " << ::testing::PrintToString(form);
        }
    }
}

// A CSI with 10000 parameter digits and no final byte must not make the decoder store it all;
// held() stays within kMaxSequence even though the garbage arrives in one feed.
TEST(InputDecoder, OverlongGarbageStaysBounded) {
    InputDecoder d;
    std::string garbage = "\x1b[";
    garbage += std::string(10000, '1');
    auto events = d.feed(garbage);
    EXPECT_LE(d.held(), InputDecoder::kMaxSequence);
    // What follows the garbage still decodes.
    events = d.feed("A\x1b[Bz");
    ASSERT_FALSE(events.empty());
    // Only the last event is checked. The "A" may still belong to the overlong sequence, so the
    // test leaves open what comes before z.
    EXPECT_EQ(describe(events.back()), "key z press");
    EXPECT_LE(d.held(), InputDecoder::kMaxSequence);
}

TEST(InputDecoder, LongPasteIsHandedOutWholeInPieces) {
    InputDecoder d;
    // Each round adds a two-byte character and a one-byte one, three bytes in all, so a piece
    // boundary can fall inside a character. Splitting it there would damage the joined text.
    std::string body;
    while (body.size() < InputDecoder::kMaxPasteChunk * 2 + 10) body += "é-";
    std::string joined;
    std::vector<bool> more;
    // The end marker is held back, so the pieces seen here were handed out while the paste was
    // still open. std::get throws if any event is not a Paste.
    for (const auto& e : d.feed("\x1b[200~" + body)) {
        joined += std::get<Paste>(e).text;
        more.push_back(std::get<Paste>(e).more);
    }
    // The decoder may keep at most one chunk plus 8 bytes, although the body is more than two
    // chunks long.
    EXPECT_LE(d.held(), InputDecoder::kMaxPasteChunk + 8);
    for (const auto& e : d.feed("\x1b[201~")) {
        joined += std::get<Paste>(e).text;
        more.push_back(std::get<Paste>(e).more);
    }
    EXPECT_EQ(joined, body);
    // Every piece but the last says that more follows.
    ASSERT_GE(more.size(), 2u);
    // std::count returns a signed type, so the size is cast to match. With exactly size - 1 true
    // flags, the false last flag checked next proves that all the earlier ones are true.
    EXPECT_EQ(std::count(more.begin(), more.end(), true), static_cast<std::ptrdiff_t>(more.size() - 1));
    EXPECT_FALSE(more.back());
}

// The steps share one decoder and follow one input: a lone ESC waits, since it may be a key or the
// start of a sequence; the next read turns it into a paste start.
TEST(InputDecoder, WantsTimeoutOnlyForHeldBytesOutsidePaste) {
    InputDecoder d;
    d.feed("\x1b");
    EXPECT_TRUE(d.wants_timeout());
    // This read ends in part of the end marker, so bytes may be held, yet no timeout is wanted:
    // inside a paste a quiet spell decides nothing.
    d.feed("[200~abc\x1b[20");
    EXPECT_FALSE(d.wants_timeout());
    d.feed("1~");
    EXPECT_FALSE(d.wants_timeout());
    // Completing the marker closes the paste and must leave no byte behind.
    EXPECT_EQ(d.held(), 0u);
}

}  // namespace
}  // namespace qarv::tui
