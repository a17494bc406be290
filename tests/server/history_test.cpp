/*
 * Checks how stored history JSON becomes typed entries, and how the small text types inside those
 * entries behave. The decode tests parse a literal, pass it through HistoryEntry::from_value and
 * compare the result with a hand-built entry, so equality on the entry types carries most of the
 * proof. Malformed input is expected to give a default-constructed entry, not an error. Later
 * tests cover deep copies, agreement between the moving and the copying decoder of a session
 * state, and what Word and OptionalWord hold after a copy or a move.
 */
#include <gtest/gtest.h>

#include "server/types.hpp"

namespace {

using namespace qarv::server::types;
namespace images = qarv::server::images;

HistoryEntry history_entry(const std::string& text) { return HistoryEntry::from_value(Json::parse(text)); }

// Only content is set, so the other fields keep their defaults. A row that expects message()
// therefore also claims that role, source and status came out as defaults.
MessageEntry message(std::vector<MessageContent> content = {}) {
    MessageEntry m;
    m.content = std::move(content);
    return m;
}

// Compares whole entries, so a field decoded into the wrong place fails the row even when the
// variant is right.
TEST(HistoryEntryDecode, VariantsAndMalformedShapes) {
    const std::string attachment = R"({"source":{"kind":"inline","data":"AAAA"},"alias":"a.png","mimeType":"image/png"})";
    const images::ImageAttachment image{{images::ImageSource::Inline{"AAAA"}}, "a.png", "image/png"};
    // The matching input also carries id, turnId and an extra key inside the text block. None of
    // them appears here, which pins that they are dropped from the typed entry without making it
    // unknown.
    MessageEntry user = message({MessageContent{MessageContent::Text{"hi"}}});
    user.role = "user";
    user.source = std::string("harness");
    user.generation_status = "completed";
    user.user_display_content = Json::parse(R"({"text":"hi"})");
    // The two nullopt members stand for detail fields that the matching input leaves out. The
    // timestamp is 2^64 - 1, the largest unsigned 64-bit value, so a decoder that went through a
    // signed integer or a double would lose it.
    NoticeEntry notice{"warn", "m", NoticeDetail{"hook", std::nullopt, "pre_tool", "t1", std::nullopt, "h", "ok", "l1"},
                       18446744073709551615ull};
    struct Case {
        std::string input;
        HistoryEntry expected;
    };
    // The expected result for input that cannot be read as a known kind: a missing or non-string
    // type, a type differing in case or by a trailing space, or a field of the wrong JSON type.
    const HistoryEntry unknown{};
    // Message content is lenient while the scalar fields are strict. A string, null or single
    // object as content gives an empty list, and unusable items are dropped one by one: the five
    // items of the first mixed row leave a text, one Other and an image. By contrast "source":5 or
    // "role":null turns the whole entry into unknown. An interrupt with a null role still decodes.
    // For createdAt, 0 is a value and null counts as absent, but -1, 1.5 and 1e3 fail because only
    // unsigned integers are taken.
    const Case cases[] = {
        {R"({"type":"message"})", {message()}},
        {R"({"type":"message","role":null})", unknown},
        {R"({"type":"message","content":"hello"})", {message()}},
        {R"({"type":"message","content":null})", {message()}},
        {R"({"type":"message","content":{"type":"text","text":"a"}})", {message()}},
        {R"({"type":"message","content":[{"type":"text","text":"a"},{"type":"text"},{"type":"video","url":"x"},5,)"
         R"({"type":"image","attachment":)" + attachment + R"(}]})",
         {message({MessageContent{MessageContent::Text{"a"}}, MessageContent{MessageContent::Other{}},
                   MessageContent{MessageContent::Image{Box(image)}}})}},
        {R"({"type":"message","content":[{"text":"a"},{"type":5},null,"s",{"type":"text","text":1},)"
         R"({"type":"image"},{"type":"image","attachment":"x"},{"type":"image","attachment":{"alias":"a"}}]})",
         {message()}},
        {R"({"id":"e1","turnId":"t","type":"message","role":"user","source":"harness","generationStatus":"completed",)"
         R"("content":[{"type":"text","text":"hi","extra":[1]}],"userDisplayContent":{"text":"hi"}})",
         {user}},
        {R"({"type":"message","source":5})", unknown},
        {R"({"type":"Message"})", unknown},
        {R"({"type":"message "})", unknown},
        {R"({"type":5})", unknown},
        {R"({"type":null})", unknown},
        {R"({"role":"user"})", unknown},
        {R"("message")", unknown},
        {R"(5)", unknown},
        {R"(true)", unknown},
        {R"(null)", unknown},
        {R"([{"type":"message"}])", unknown},
        {R"({"type":"interrupt","role":null,"x":[1]})", {InterruptEntry{}}},
        {R"({"type":"reasoning","generationStatus":"in_progress"})", {ReasoningEntry{"in_progress", ""}}},
        {R"({"type":"reasoning","text":["a"]})", unknown},
        {R"({"type":"checkpoint","message":null})", {CheckpointEntry{"", std::nullopt}}},
        {R"({"type":"checkpoint","kind":"compaction","message":"m"})", {CheckpointEntry{"compaction", "m"}}},
        {R"({"type":"checkpoint","kind":null})", unknown},
        {R"({"type":"notice","createdAt":0})", {NoticeEntry{"", "", std::nullopt, 0u}}},
        {R"({"type":"notice","level":"warn","message":"m","createdAt":18446744073709551615,)"
         R"("detail":{"kind":"hook","scope":"pre_tool","toolCallId":"t1","hookName":"h","status":"ok","loopId":"l1","x":1}})",
         {notice}},
        {R"({"type":"notice","createdAt":-1})", unknown},
        {R"({"type":"notice","createdAt":1.5})", unknown},
        {R"({"type":"notice","createdAt":1e3})", unknown},
        {R"({"type":"notice","createdAt":"2024"})", unknown},
        {R"({"type":"notice","createdAt":null,"detail":null})", {NoticeEntry{}}},
        {R"({"type":"notice","detail":{"loopId":5}})", unknown},
        {R"({"type":"notice","detail":"hook"})", unknown},
        {R"({"type":"callback","state":{}})", {CallbackEntry{std::nullopt, "", CallbackState{}}}},
        {R"({"type":"callback","title":"Run?","state":{"status":"pending","other":1}})",
         {CallbackEntry{std::nullopt, "Run?", CallbackState{"pending"}}}},
        {R"({"type":"callback","state":"done"})", unknown},
        {R"({"type":"callback","state":{"status":1}})", unknown},
        {R"({"type":"effect","generationStatus":"in_progress","detail":{"x":1}})",
         {Box(qarv::server::effect::EffectEntry{"in_progress", qarv::server::effect::EffectSide{}, std::nullopt, {}})}},
        {R"({"type":"effect","generationStatus":3})", unknown},
    };
    // The variant index in the failure text shows which kind was decoded, which the input alone
    // would not tell.
    for (const auto& c : cases) {
        EXPECT_EQ(history_entry(c.input), c.expected) << c.input << " gave variant " << history_entry(c.input).value.index();
    }
}

// The status text alone does not make an entry live: the kind must carry a generation status too.
TEST(HistoryEntryDecode, InProgressOnlyForLiveKinds) {
    struct Case {
        std::string input;
        bool live;
    };
    // Reasoning, message, effect and callback can be live. Notice, checkpoint and unrecognised
    // types stay false even with "in_progress" in the input. The match is exact, so upper case or
    // a trailing space also gives false.
    const Case cases[] = {
        {R"({"type":"reasoning","generationStatus":"in_progress","text":""})", true},
        {R"({"type":"message","generationStatus":"in_progress"})", true},
        {R"({"type":"effect","generationStatus":"in_progress"})", true},
        {R"({"type":"callback","generationStatus":"in_progress"})", true},
        {R"({"type":"reasoning","generationStatus":"completed"})", false},
        {R"({"type":"reasoning","generationStatus":"IN_PROGRESS"})", false},
        {R"({"type":"reasoning","generationStatus":"in_progress "})", false},
        {R"({"type":"reasoning"})", false},
        {R"({"type":"notice","generationStatus":"in_progress"})", false},
        {R"({"type":"checkpoint","generationStatus":"in_progress"})", false},
        {R"({"type":"other","generationStatus":"in_progress"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(history_entry(c.input).in_progress(), c.live) << c.input;
}

// An effect entry sits behind a Box, so a copy that shared the pointee would still compare equal.
// The test therefore looks at addresses and then replaces the original.
TEST(HistoryEntryDecode, CopiesAreDeepAndRawIsKept) {
    // The "id" and "custom" keys matter only for raw, which must equal the input in full whatever
    // the typed entry keeps.
    const Json raw = Json::parse(R"({"type":"effect","id":"e9","generationStatus":"in_progress","custom":[1,2]})");
    StoredEntry stored = StoredEntry::from_value(raw);
    EXPECT_EQ(stored.raw, raw);
    HistoryEntry copy = stored.entry;
    // Both references point into the variants, so they may be used only until stored.entry is
    // assigned below. std::get throws if the entry did not decode as an effect.
    const auto& original_box = std::get<Box<qarv::server::effect::EffectEntry>>(stored.entry.value);
    const auto& copied_box = std::get<Box<qarv::server::effect::EffectEntry>>(copy.value);
    EXPECT_NE(&*original_box, &*copied_box);
    EXPECT_EQ(copy, stored.entry);
    // Destroys the boxed effect of the original. The copy must still report its own "in_progress"
    // afterwards.
    stored.entry = HistoryEntry{};
    EXPECT_TRUE(copy.in_progress());
}

// Moving the history out gives what decoding a copy gives, errors included.
TEST(HistoryEntryDecode, TakeStateMatchesDecode) {
    // The rows cover a filled history, a null one, a missing one and one of the wrong type, then a
    // missing eventId and two values that are not objects. The last filled entry has no type, so
    // entries that do not decode to a known kind are compared as well.
    const char* const inputs[] = {
        R"({"eventId":3,"session":{"id":"s"},"history":[{"id":"a","type":"message"},{"id":"b","n":[1.5]}]})",
        R"({"eventId":3,"session":{"id":"s"},"history":null})",
        R"({"eventId":3,"session":{"id":"s"}})",
        R"({"eventId":3,"session":{"id":"s"},"history":"nope"})",
        R"({"session":{"id":"s"},"history":[{"id":"a"}]})",
        R"([5])",
        R"("state")",
    };
    for (const char* text : inputs) {
        const Json value = Json::parse(text);
        auto copied = qarv::server::record::decode<PublicSessionState>(value);
        // take_state receives its own copy of the JSON because it may empty its argument, while
        // value stays as parsed.
        auto taken = take_state(Json(value));
        ASSERT_EQ(copied.has_value(), taken.has_value()) << text;
        // Neither result holds a state here, so only the messages can be compared; going on to the
        // lines below would read a missing value.
        if (!copied) {
            EXPECT_EQ(taken.error().message, copied.error().message) << text;
            continue;
        }
        EXPECT_EQ(taken->event_id, copied->event_id) << text;
        EXPECT_EQ(taken->history, copied->history) << text;
    }
}

// A common word and any other text read and compare the same; copies and moves
// keep the text and leave no word shared between two owners. A moved-from Word
// still holds a text; only an OptionalWord holds none.
TEST(HistoryWord, HoldsCommonAndOtherWordsAlike) {
    // One listed common word, the empty text, and a text too long for a typical small-string
    // buffer, so that different ways of holding the text are exercised.
    for (const std::string text : {"completed", "", "a status of some other kind, long enough for the heap"}) {
        Word word(text);
        EXPECT_EQ(*word, text);
        EXPECT_EQ(word, text);
        Word copy = word;
        EXPECT_EQ(copy, word) << text;
        Word moved = std::move(word);
        EXPECT_EQ(*moved, text);
        EXPECT_EQ(*word, "");  // NOLINT(bugprone-use-after-move): a moved-from word is ""
        // Reassigning the copy must not reach the word that was moved out of the same source,
        // which is checked two lines down.
        copy = Word("in_progress");
        EXPECT_EQ(copy, "in_progress");
        EXPECT_EQ(*moved, text);

        OptionalWord optional(text);
        ASSERT_TRUE(optional.has_value()) << text;
        EXPECT_EQ(*optional, text);
        // For the empty text this separates a present "" from no text at all.
        EXPECT_NE(optional, OptionalWord());
        OptionalWord optional_copy = optional;
        EXPECT_EQ(optional_copy, optional) << text;
        OptionalWord optional_moved = std::move(optional);
        EXPECT_EQ(*optional_moved, text);
        EXPECT_FALSE(optional.has_value());  // NOLINT(bugprone-use-after-move): a moved-from one is empty
    }
    EXPECT_EQ(Word(), "");
    EXPECT_EQ(OptionalWord(std::nullopt), OptionalWord());
    EXPECT_EQ(OptionalWord(std::optional<std::string>("user")), "user");
    // The counterpart of the Word() check above: a default Word equals "", but an OptionalWord
    // without a value does not.
    EXPECT_FALSE(OptionalWord() == "");
}

}  // namespace
