/*
 * Holds a transcript to its rules: where entries are placed, how patches, reloads and older pages
 * change them, and that storing settled entries as compact text makes no visible difference. Small
 * builders make JSON entries and session states, which go in through insert, add, update or a
 * snapshot load; ids, stamps and typed forms are then read back. set_live_tail chooses the storage
 * form, with 0 making settled entries compact, so the same steps can be run on both forms. The
 * closing tests mix the operations at random and compare or check the transcript after each step.
 */
#include "transcript/transcript.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "server/types.hpp"
#include "transcript/local.hpp"

namespace qarv::transcript {
namespace {

Json j(const char* text) { return Json::parse(text); }

// An entry's typed form with the parts a settled message leaves out read again.
HistoryEntry whole(const StoredEntry& e) {
    // The callback receives a reference, so the lambda returns a copy that can outlive the call.
    return with_full_parse(e, [](const HistoryEntry& h) { return h; });
}

// The message has no generationStatus and counts as settled: the storage tests find entries built
// this way held compact.
Json msg(const std::string& id, const std::string& role = "assistant", const std::string& text = "hi") {
    return Json{{"id", id}, {"type", "message"}, {"role", role}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

// The tool name is derived from the kind, so "file_read" gives "file_read.tool". The status sits
// under "state", where the patches look for it.
Json tool(const std::string& id, const std::string& kind, const char* status = "completed") {
    return Json{{"id", id}, {"type", "effect"}, {"detail", {{"kind", kind}, {"toolName", kind + ".tool"}}},
                {"state", {{"status", status}}}};
}

// The ids are copied into strings because an id can be a place in the entry's own stored text,
// which later changes may replace.
std::vector<std::string> ids(const Transcript& t) {
    std::vector<std::string> out;
    for (const auto& e : t.entries()) out.emplace_back(e.id());
    return out;
}

// Every id maps to its position, and no two entries carry the same stamp.
void expect_consistent(const Transcript& t) {
    std::set<std::uint64_t> stamps;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto& e = t.entries()[i];
        // A failed ASSERT leaves this helper but not the test that called it. Callers that have to
        // stop as well wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(t.position(e.id()), i) << e.id();
        EXPECT_TRUE(stamps.insert(e.revision).second) << "stamp shared by " << e.id();
        // The transcript's own revision is an upper bound for the stamps of its entries.
        EXPECT_LE(e.revision, t.revision());
    }
}

// The history is present even when the list is empty, and without a cursor argument the state
// offers no older pages.
server::types::PublicSessionState state(std::vector<Json> history, std::optional<std::string> cursor = {},
                                        std::uint64_t event = 7) {
    server::types::PublicSessionState s;
    s.event_id = event;
    s.session.id = "s1";
    s.history.emplace(history.begin(), history.end());
    s.history_before_cursor = std::move(cursor);
    return s;
}

TEST(TranscriptInsert, PlacesNewEntriesByTheirFlags) {
    struct Case {
        const char* name;
        Json value;
        std::vector<std::string> order;
    };
    // The cases start from A, P1, B, where P1 is a pending prompt and B is pinned to the bottom.
    // An ordinary entry goes before P1, a second pending prompt after P1 but before B, and a
    // second pinned entry after B. A hook notice is placed before the call it names only if that
    // call is held.
    const Case cases[] = {
        {"ordinary entry lands before the pending prompt", msg("C"), {"A", "C", "P1", "B"}},
        {"pending prompt lands before the pinned entry",
         j(R"({"id":"P2","type":"message","role":"user","pending":true})"), {"A", "P1", "P2", "B"}},
        {"pinned entry lands at the very end", j(R"({"id":"W","type":"message","pinnedBottom":true})"),
         {"A", "P1", "B", "W"}},
        {"pre_tool hook notice naming a stored call lands before it",
         j(R"({"id":"H","type":"notice","detail":{"kind":"hook_started","scope":"pre_tool","toolCallId":"A"}})"),
         {"H", "A", "P1", "B"}},
        {"pre_tool hook notice naming an unknown call is placed like others",
         j(R"({"id":"H","type":"notice","detail":{"kind":"hook_started","scope":"pre_tool","toolCallId":"zz"}})"),
         {"A", "H", "P1", "B"}},
    };
    for (const auto& c : cases) {
        Transcript t;
        // A fresh transcript for each case, so one case's entry cannot shift the positions
        // expected by the next.
        t.insert(tool("A", "file_read"), false);
        t.insert(j(R"({"id":"P1","type":"message","role":"user","pending":true})"), false);
        t.insert(j(R"({"id":"B","type":"message","pinnedBottom":true})"), false);
        t.insert(c.value, false);
        EXPECT_EQ(ids(t), c.order) << c.name;
        expect_consistent(t);
    }
}

TEST(TranscriptInsert, DropsValuesWithoutTextIdAndReplacesKnownIdsInPlace) {
    Transcript t;
    EXPECT_FALSE(t.insert(j(R"({"type":"message"})"), false));
    EXPECT_FALSE(t.insert(j(R"({"id":5,"type":"reasoning"})"), false));
    EXPECT_FALSE(t.insert(j(R"([1])"), false));
    // Rejected values must not use up a stamp.
    EXPECT_EQ(t.revision(), 0u);

    t.insert(msg("a"), false);
    t.insert(msg("b"), false);
    t.insert(msg("c"), false);
    // The stamps of "b" and "c" are kept to show that replacing "b" gives it a newer one and
    // leaves its neighbour's alone.
    const auto before_c = t.entries()[2].revision;
    const auto before_b = t.entries()[1].revision;
    t.insert(msg("b", "assistant", "changed"), false);
    EXPECT_EQ(ids(t), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_GT(t.entries()[1].revision, before_b);
    EXPECT_EQ(t.entries()[2].revision, before_c);
    EXPECT_EQ(t.entries()[1].raw()["content"][0]["text"], "changed");
}

TEST(TranscriptInsert, HighestImageLabelOfUserMessages) {
    Transcript t;
    // Each string becomes a text part of its own, which makes it possible to split a label across
    // two parts.
    auto parts = [](std::vector<std::string> texts) {
        Json content = Json::array();
        for (auto& text : texts) content.push_back({{"type", "text"}, {"text", text}});
        return content;
    };
    auto user = [&](const std::string& id, std::vector<std::string> texts, const char* role = "user") {
        return Json{{"id", id}, {"type", "message"}, {"role", role}, {"content", parts(std::move(texts))}};
    };
    // The labels 3 and 12 are compared as numbers over all parts of the message, giving 12.
    t.insert(user("a", {"see [Image #3] and", "then [Image #12]"}), true);
    EXPECT_EQ(t.highest_image_label(), 12u);
    t.insert(user("b", {"[Image #99]"}, "assistant"), true);  // only what the user sent counts
    t.insert(user("c", {"[Image #40", "]", "[Image #x]"}), true);  // no label across two parts
    EXPECT_EQ(t.highest_image_label(), 12u);
    // 13 exceeds the 12 held so far, and the 7 that follows it does not bring the result down.
    t.insert(user("d", {"[Image #13][Image #7]"}), true);
    EXPECT_EQ(t.highest_image_label(), 13u);
}

TEST(TranscriptInsert, EchoOfALocalPromptKeepsTheLocalRendering) {
    // With the default tail the single entry stays a tree, and with 0 it is made compact. The echo
    // has to behave alike in both forms.
    for (const std::size_t tail : {Transcript::kLiveTail, std::size_t{0}}) {
        Transcript t;
        t.set_live_tail(tail);
        local::add_prompt(t, "p", "local text", {}, false);
        // "x" and "y" are not in the transcript. They put "p" in the middle of the list, which is
        // what makes it both follow a user message and be followed by one.
        local::promote_prompts(t, std::vector<std::string>{"x", "p", "y"});
        Json echo = msg("p", "user", "server text");
        t.insert(echo, false);
        const auto& e = t.entries()[0];
        EXPECT_EQ(e.raw().is_compact(), tail == 0);
        EXPECT_FALSE(e.local);
        // The two forms disagree on purpose here: the stored JSON is the server's echo, while the
        // typed entry still yields the local text. The follow flags set by the promotion survive
        // the echo as well.
        EXPECT_EQ(e.raw(), echo);
        EXPECT_EQ(message_text(e.entry(), "user", "\n"), "local text");
        EXPECT_TRUE(e.follows_user);
        EXPECT_TRUE(e.followed_by_user);
    }
}

// The echo keeps the local prompt's typed form, which is no parse of the stored
// JSON: a streamed append must still start from the stored text.
TEST(TranscriptChanges, AppendAfterTheEchoOfALocalPromptExtendsTheServerText) {
    for (const std::size_t tail : {Transcript::kLiveTail, std::size_t{0}}) {
        Transcript t;
        t.set_live_tail(tail);
        local::add_prompt(t, "p", "local text", {}, false);
        local::promote_prompts(t, std::vector<std::string>{"p"});
        t.insert(msg("p", "user", "server text"), false);
        // The patch is applied to the stored "server text", giving "server text!". Extending the
        // typed form instead would give "local text!".
        t.update(Json{{"entryId", "p"}, {"patch", j(R"([{"op":"append","path":"/content/0/text","value":"!"}])")}});
        const auto& e = t.entries()[0];
        EXPECT_EQ(e.raw(), msg("p", "user", "server text!")) << tail;
        EXPECT_EQ(message_text(whole(e), "user", "\n"), "server text!") << tail;
    }
}

// Builds a call still in progress for the agent "scout". With a null extra it has no
// childSessionId, and so nothing ties it to a child session yet.
Json subagent_call(const std::string& id, const char* extra) {
    Json v = j(R"({"type":"effect","detail":{"kind":"subagent","input":{"agentName":"scout"}},"state":{"status":"in_progress"}})");
    v["id"] = id;
    if (extra) v["detail"]["childSessionId"] = extra;
    return v;
}

// The role is "user" but the source marks the message as sent by the harness, which is the form in
// which a subagent's report arrives.
Json harness(const std::string& id, const std::string& text) {
    Json v = msg(id, "user", text);
    v["source"] = "harness";
    return v;
}

TEST(TranscriptInsert, SubagentReportsGoToTheirToolCall) {
    Transcript t;
    t.insert(subagent_call("c1", nullptr), false);
    t.insert(subagent_call("c2", nullptr), false);
    // The stamp is kept because receiving a report has to restamp the call, although the call
    // itself was not sent again.
    const auto c2_before = t.entries()[1].revision;
    // The first line names the agent, which matches agentName in the calls. The text after the
    // blank line is the report, so "found it" is what a call receives.
    const std::string report = R"(Runtime notification: {"source":{"type":"subagent","agent_name":"scout"}}

found it)";
    EXPECT_TRUE(t.insert(harness("n1", report), false));
    EXPECT_EQ(t.entries()[1].subagent_text(), "found it");  // the later unclaimed call wins
    EXPECT_GT(t.entries()[1].revision, c2_before);
    // A message taken as a report stays in the transcript with a position of its own and is merely
    // hidden.
    EXPECT_TRUE(t.is_hidden(t.position("n1").value()));
    t.insert(harness("n2", report), false);
    EXPECT_EQ(t.entries()[0].subagent_text(), "found it");  // a claimed call is not matched again
    t.insert(harness("n3", report), false);  // nothing left: an ordinary visible message
    EXPECT_FALSE(t.is_hidden(t.position("n3").value()));

    // Re-sending a call keeps its report.
    t.insert(subagent_call("c2", nullptr), false);
    EXPECT_EQ(t.entries()[1].subagent_text(), "found it");
    expect_consistent(t);
}

TEST(TranscriptInsert, ScheduledLoopNoticeMarksThePromptOfItsTurn) {
    Transcript t;
    // The notice below finds its prompt through this turnId.
    Json prompt = msg("u1", "user", "go");
    prompt["turnId"] = "t1";
    t.insert(prompt, false);
    Json other = msg("u2", "user", "other");
    other["turnId"] = "t2";
    t.insert(other, false);
    t.insert(j(R"({"id":"n","type":"notice","turnId":"t1","createdAt":42,
                   "detail":{"kind":"scheduled_loop_fired","loopId":"L"}})"), false);
    // "L" is the loopId and 42 the createdAt of the notice. The prompt of turn "t2" must stay
    // unmarked.
    EXPECT_EQ(t.entries()[0].fired_loop(), (FiredLoop{"L", 42}));
    EXPECT_FALSE(t.entries()[1].fired_loop());
    EXPECT_TRUE(t.is_hidden(2));
    // Without a turnId there is no prompt to mark. The notice is hidden all the same, and the
    // first prompt keeps "L".
    t.insert(j(R"({"id":"n2","type":"notice","detail":{"kind":"scheduled_loop_fired","loopId":"M"}})"), false);
    EXPECT_EQ(t.entries()[0].fired_loop()->loop_id, "L");
    EXPECT_TRUE(t.is_hidden(3));
}

TEST(TranscriptChanges, UpdateRemoveClearAndEvents) {
    Transcript t;
    t.add(j(R"({"entry":{"id":"x","type":"effect","detail":{"kind":"shell"},"state":{"outputText":"1"}},"eventId":3})"));
    EXPECT_EQ(t.last_event_id(), 3u);
    t.add(j(R"({"entry":{"type":"message"},"eventId":4})"));
    EXPECT_EQ(t.last_event_id(), 4u);  // recorded although the entry is rejected
    // Unlike an add with a rejected entry, an update for an unknown id does not record its event
    // id, so 9 is ignored and 4 stays.
    t.update(j(R"({"entryId":"nope","patch":[],"eventId":9})"));
    EXPECT_EQ(t.last_event_id(), 4u);

    t.update(j(R"({"entryId":"x","patch":[{"op":"append","path":"/state/outputText","value":"23"}],"eventId":5})"));
    // appended_output() holds just the text that arrived through the patch, "23", while the stored
    // output has grown from "1" to "123".
    EXPECT_EQ(t.entries()[0].appended_output(), "23");
    EXPECT_EQ(t.entries()[0].raw()["state"]["outputText"], "123");
    t.update(j(R"({"entryId":"x","patch":[{"op":"replace","path":"/state/status","value":"completed"}]})"));
    EXPECT_EQ(t.entries()[0].appended_output(), "23");  // kept when nothing was appended
    EXPECT_EQ(t.last_event_id(), 5u);

    const auto r = t.revision();
    t.remove("x");
    // Removing an entry advances the revision by exactly one, so the change can be noticed even
    // though no entry carries the new stamp.
    EXPECT_EQ(t.revision(), r + 1);
    EXPECT_TRUE(t.is_empty());

    t.insert(msg("h"), false);
    t.hide("h");
    // Hiding the only entry is enough for is_empty() to be true.
    EXPECT_TRUE(t.is_empty());
    t.clear();
    t.insert(msg("h"), false);
    EXPECT_TRUE(t.is_hidden(0));  // hidden ids survive a clear
}

TEST(TranscriptChanges, StreamedTextAppendsMatchAFreshParse) {
    struct Case {
        const char* name;
        const char* entry;
        const char* patch;
    };
    // Whichever way the typed form is brought up to date, it must equal a new parse of the patched
    // JSON. The cases include awkward ones: a part without text that gains "b" through the append,
    // an index past the end that changes nothing, and a text append in the same patch as a role
    // change.
    const Case cases[] = {
        {"message text part", R"({"id":"m","type":"message","content":[{"type":"text","text":"Hel"}]})",
         R"([{"op":"append","path":"/content/0/text","value":"lo"},{"op":"append","path":"/content/0/text","value":"!"}])"},
        {"second part after an image-less other part",
         R"({"id":"m","type":"message","content":[{"type":"x"},{"type":"text","text":"a"}]})",
         R"([{"op":"append","path":"/content/1/text","value":"b"}])"},
        {"part that did not decode", R"({"id":"m","type":"message","content":[{"type":"text"},{"type":"text","text":"a"}]})",
         R"([{"op":"append","path":"/content/0/text","value":"b"}])"},
        {"reasoning text", R"({"id":"m","type":"reasoning","text":"th"})",
         R"([{"op":"append","path":"/text","value":"ink"}])"},
        {"mixed operations", R"({"id":"m","type":"message","content":[{"type":"text","text":"a"}]})",
         R"([{"op":"append","path":"/content/0/text","value":"b"},{"op":"replace","path":"/role","value":"user"}])"},
        {"index past the end", R"({"id":"m","type":"message","content":[{"type":"text","text":"a"}]})",
         R"([{"op":"append","path":"/content/1/text","value":"b"}])"},
    };
    for (const auto& c : cases) {
        // Held as a tree, and held compact (a patch then parses, applies and stores back).
        Transcript tree;
        Transcript compact;
        compact.set_live_tail(0);
        for (Transcript* t : {&tree, &compact}) {
            t->insert(j(c.entry), false);
            Json params{{"entryId", "m"}, {"patch", j(c.patch)}};
            t->update(params);
            const auto& e = t->entries()[0];
            // The expected value is parsed from the entry's own stored JSON, so this finds a typed
            // form that has drifted away from it. The comparison of the two transcripts below
            // covers the JSON itself.
            EXPECT_EQ(whole(e), HistoryEntry::from_value(e.raw().json())) << c.name;
        }
        // The patched entry must have gone back to compact form and not remained a tree.
        EXPECT_TRUE(compact.entries()[0].raw().is_compact()) << c.name;
        EXPECT_EQ(compact.entries()[0].raw(), tree.entries()[0].raw().json()) << c.name;
    }
}

TEST(TranscriptStorage, CompactEntriesReadAndWriteTheSameJson) {
    // A tool's output that is also its result's text is held once.
    const std::string output(300, 'o');
    // The same 300 letters occur twice, once in the result's content and once in outputText.
    const std::string repeated = R"({"id":"d","type":"effect","state":{"status":"completed","output":{"content":[{"type":"text","text":")" +
                                 output + R"("}],"type":"success"},"outputText":")" + output + R"(","reason":"r"}})";
    // The values stress what a round trip could alter: escapes and a control character, numbers
    // such as 1.0, -0.0 and the largest unsigned 64-bit value, and keys that are not in
    // alphabetical order.
    const std::string values[] = {
        repeated,
        R"({"id":"a","type":"message","role":"user","content":[{"type":"text","text":"caf\u00e9 \"q\" \n\u0001"}]})",
        R"({"id":"b","type":"effect","detail":{"kind":"shell","n":[1.0,1e16,-0.0,18446744073709551615,-5,2.5e-7]},"state":{"status":"completed"}})",
        R"({"z":1,"id":"c","type":"reasoning","a":{},"m":[],"text":"keys keep their order"})",
    };
    for (const std::string& text : values) {
        const Json value = j(text.c_str());
        std::string expected;
        // This text is the reference for the byte comparisons that follow.
        server::json::write_compact(value, expected);
        Transcript t;
        t.set_live_tail(0);
        t.insert(value, true);
        const auto& e = t.entries()[0];
        ASSERT_TRUE(e.raw().is_compact()) << text;
        if (text == repeated) {
            // "null" stands in for the quoted text.
            EXPECT_EQ(e.raw().text_bytes(), expected.size() - output.size() + 2);
        }
        std::string written;
        e.raw().write(written);
        // The entry has to write exactly the reference bytes, and so does the tree read back from
        // it.
        EXPECT_EQ(written, expected);
        EXPECT_EQ(server::json::to_compact(e.raw().json()), expected);
        EXPECT_EQ(whole(e), HistoryEntry::from_value(value));
        // A settled message keeps its content parts only in the text; what draws it reads them again.
        const bool message = value["type"] == "message";
        EXPECT_EQ(e.content_elided, message) << text;
        if (message) {
            // entry() alone is therefore not enough for code that needs a settled message's
            // content. Such code has to go through with_full_parse.
            EXPECT_NE(e.entry(), HistoryEntry::from_value(value));
        }
        // The three ways to read an entry, borrowed, raw and through a snapshot, must all give
        // back the complete value and not the shortened stored form.
        EXPECT_EQ(with_full_parse(t.borrow(0), [](const HistoryEntry& h) { return h; }), HistoryEntry::from_value(value));
        EXPECT_EQ(t.with_entry_raw(e.id(), [](const Json* stored) { return stored ? *stored : Json(); }), value);
        EXPECT_EQ(t.snapshot().entries[0], value);
    }
}

TEST(TranscriptStorage, IdsHoldThroughEveryChangeOfForm) {
    // An id is kept as a place in the compact text where the text holds it as
    // it is; escaped, or while the entry is a tree, it is a copy.
    const std::string cases[] = {
        "e-1",
        "3f2a9c1e-5b7d-4e8a-9c0f-1a2b3c4d5e6f",
        "q\"uote\\d",
        "caf\u00e9",
        "type",  // also a key of the entry's text
        "",
    };
    for (const std::string& id : cases) {
        Transcript t;
        t.set_live_tail(0);
        // Entries on both sides of the tested id let a wrong position show up.
        t.insert(msg("before"), true);
        t.insert(msg(id, "user", "first"), true);
        t.insert(msg(id + "-after"), true);
        // Run after each change of form, this checks the order, the index lookup and the id inside
        // the JSON, and names the step that failed.
        const auto check = [&](const char* step) {
            ASSERT_EQ(ids(t), (std::vector<std::string>{"before", id, id + "-after"})) << step;
            ASSERT_NO_FATAL_FAILURE(expect_consistent(t)) << step;
            EXPECT_EQ(t.entries()[1].raw()["id"], id) << step;
        };
        check("inserted");
        t.update(Json{{"entryId", id}, {"patch", j(R"([{"op":"append","path":"/content/0/text","value":"!"}])")}});
        check("patched and stored back");
        EXPECT_EQ(message_text(whole(t.entries()[1]), "user", ""), "first!");
        // A tail of 8 covers all three entries, which turns the compact ones back into trees. The
        // tail of 0 then makes them compact again.
        t.set_live_tail(8);
        check("thawed");
        t.set_live_tail(0);
        check("frozen again");
        // A copied entry must give its id from its own storage, wherever the original kept it.
        const StoredEntry copy = t.entries()[1];
        EXPECT_EQ(copy.id(), id);
        EXPECT_EQ(copy.raw().json(), t.entries()[1].raw().json());
        auto s = t.snapshot();
        t.clear();
        t.restore(std::move(s));
        check("restored");
        t.remove("before");
        // After the removal the order is the tested id, its "-after" neighbour and the pinned
        // entry. "late" goes in before the pinned one, which gives it position 2.
        t.insert(j(R"({"id":"pin","type":"message","pinnedBottom":true,"content":[]})"), false);
        t.insert(msg("late"), false);
        EXPECT_EQ(t.position(id), 0u) << id;
        EXPECT_EQ(t.position("late"), 2u) << id;
        ASSERT_NO_FATAL_FAILURE(expect_consistent(t));
    }
}

TEST(TranscriptStorage, EntriesWithTheSameWordsDoNotShareChanges) {
    // Settled messages with the same role and status, and empty streaming ones,
    // have the same parse; a change to one leaves the others as they were.
    Transcript t;
    t.set_live_tail(0);
    // "a" and "b" are alike except for their ids, as are "c" and "d" below. One of each pair is
    // changed and the other has to stay as it was.
    for (const char* id : {"a", "b"}) {
        t.insert(Json{{"id", id}, {"type", "message"}, {"role", "assistant"}, {"generationStatus", "in_progress"},
                      {"content", Json::array()}},
                 false);
    }
    t.insert(msg("c"), true);
    t.insert(msg("d"), true);
    // The replace gives "a" the text "stream" and the next patch makes it "streamed", while "b"
    // must stay empty and in progress.
    t.update(j(R"({"entryId":"a","patch":[{"op":"replace","path":"/content","value":[{"type":"text","text":"stream"}]}]})"));
    t.update(j(R"({"entryId":"a","patch":[{"op":"append","path":"/content/0/text","value":"ed"}]})"));
    t.update(j(R"({"entryId":"c","patch":[{"op":"replace","path":"/role","value":"user"}]})"));
    EXPECT_EQ(message_text(whole(t.entries()[0]), "assistant", ""), "streamed");
    EXPECT_EQ(message_text(whole(t.entries()[1]), "assistant", ""), "");
    EXPECT_TRUE(t.entries()[1].entry().in_progress());
    EXPECT_TRUE(is_message_with_role(t.entries()[2].entry(), "user"));
    EXPECT_TRUE(is_message_with_role(t.entries()[3].entry(), "assistant"));
    // Each typed form is compared with its own JSON, which would expose a change that reached the
    // wrong entry.
    for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(whole(t.entries()[i]), HistoryEntry::from_value(t.entries()[i].raw().json())) << i;
}

TEST(TranscriptStorage, OnlySettledEntriesOutsideTheLiveTailAreCompact) {
    Transcript t;
    // With a tail of 2, "x" and "y" are the protected entries. The three before them lie outside
    // the tail, so their form depends on whether they are settled and whether they are local.
    t.set_live_tail(2);
    t.insert(msg("done"), true);
    t.insert(j(R"({"id":"open","type":"message","generationStatus":"in_progress","content":[]})"), false);
    local::add_notice(t, "local", "n");
    t.insert(msg("x"), false);
    t.insert(msg("y"), false);
    EXPECT_TRUE(t.entries()[0].raw().is_compact());
    EXPECT_FALSE(t.entries()[1].raw().is_compact());  // still streaming
    EXPECT_FALSE(t.entries()[2].raw().is_compact());  // local
    EXPECT_FALSE(t.entries()[3].raw().is_compact());  // among the newest two
    EXPECT_FALSE(t.entries()[4].raw().is_compact());

    // Once finished it is stored back compact; an edit in place thaws it.
    t.update(j(R"({"entryId":"open","patch":[{"op":"replace","path":"/generationStatus","value":"completed"}]})"));
    EXPECT_TRUE(t.entries()[1].raw().is_compact());
    EXPECT_EQ(t.entries()[1].raw()["generationStatus"], "completed");
    // raw_mut() gives direct access to the JSON tree. The edit has to be followed by reparse(),
    // which brings the typed form in line and lets the entry become compact again.
    Json* raw = t.raw_mut("done");
    ASSERT_NE(raw, nullptr);
    (*raw)["role"] = "user";
    t.reparse("done");
    EXPECT_TRUE(t.entries()[0].raw().is_compact());
    EXPECT_TRUE(is_message_with_role(t.entries()[0].entry(), "user"));
}

TEST(TranscriptViews, HistoryBatchStartDoesNotCutToolGroups) {
    Transcript t;
    // Builds 40 entries: messages at 0 to 4, tool calls at 5 to 30 and messages at 31 to 39.
    for (int i = 0; i < 40; ++i) t.insert(i < 5 || i > 30 ? msg("m" + std::to_string(i)) : tool("t" + std::to_string(i), "file_read"), true);
    EXPECT_EQ(t.history_batch_start(20), 0u);
    // 15 lies inside the tool run 5..30: the batch starts where that run starts.
    EXPECT_EQ(t.history_batch_start(40), 5u);
    // An end beyond the 40 entries gives the same start as 40 itself.
    EXPECT_EQ(t.history_batch_start(60), 5u);
}

TEST(TranscriptReload, LiveSnapshotMergesASuffix) {
    struct Case {
        const char* name;
        std::vector<std::string> history;
        std::vector<std::string> result;
        bool cursor_kept;
    };
    // The held run is a, b, c. The history b, c, d matches it from b onward and adds d, so "a" is
    // kept, and so is the old cursor, which pages before "a". With b, x the second item differs
    // from the held c, and with b alone the snapshot stops before c: both replace everything and
    // bring the new cursor.
    const Case cases[] = {
        {"continues the held run", {"b", "c", "d"}, {"a", "b", "c", "d"}, true},
        {"diverges", {"b", "x"}, {"b", "x"}, false},
        {"last entry only", {"c"}, {"a", "b", "c"}, true},
        {"shorter than the held run", {"b"}, {"b"}, false},
    };
    for (const auto& c : cases) {
        Transcript t;
        t.load_snapshot(state({msg("a"), msg("b"), msg("c")}, "old"));
        std::vector<Json> history;
        for (const auto& id : c.history) history.push_back(msg(id));
        t.load_live_snapshot(state(history, "new", 9));
        EXPECT_EQ(ids(t), c.result) << c.name;
        EXPECT_EQ(t.cursor()->cursor, c.cursor_kept ? "old" : "new") << c.name;
        // The event id is taken from the snapshot whether it was merged or replaced the held
        // entries.
        EXPECT_EQ(t.last_event_id(), 9u);
        expect_consistent(t);
    }
    Transcript t;
    t.load_snapshot(state({msg("a"), msg("b")}, "old"));
    t.load_live_snapshot(state({j(R"({"type":"message"})"), msg("b")}, "new"));
    EXPECT_EQ(ids(t), (std::vector<std::string>{"b"}));  // a first item without id is the whole truth
}

// A state as the line reader hands it over: the history entries of a reply held
// as compact text.
server::types::PublicSessionState decoded_state(const std::vector<Json>& history, const char* cursor) {
    Json st{{"eventId", 9}, {"session", {{"id", "s1"}}}, {"history", history}, {"historyBeforeCursor", cursor}};
    // The state is written out as a complete reply line and decoded again, because it is the
    // decoding that leaves the history entries as compact text. A state built from trees would not
    // take that path.
    const std::string line = server::json::to_compact(Json{{"id", 1}, {"result", {{"state", st}}}});
    auto incoming = server::types::decode_incoming(line);
    EXPECT_TRUE(incoming && incoming->result);
    auto taken = server::types::take_state(std::move((*incoming->result)["state"]));
    EXPECT_TRUE(taken);
    return std::move(*taken);
}

TEST(TranscriptReload, HistoryHeldAsCompactTextLoadsLikeItsTrees) {
    // The list mixes ordinary entries with ones that need care: an entry without an id, a bare
    // number, the id "a1" used twice, keys in unusual order, an extra key, a role that is not text
    // and a label digit written as an escape.
    std::vector<Json> history = {
        msg("u1", "user", "first"),
        j(R"({"id":"n1","type":"message","role":"assistant","content":[],"tokens":12,"cost":0.5,"delta":-3,"big":1e300})"),
        tool("t1", "file_read"),
        tool("t2", "shell", "in_progress"),
        j(R"({"id":"r1","type":"reasoning","generationStatus":"in_progress","text":"thinking"})"),
        j(R"({"id":"p1","type":"message","role":"user","pending":true,"content":[]})"),
        msg("a1", "assistant", "answer \"quoted\" \u00e9"),
        j(R"({"type":"message"})"),
        Json(5),
        // Messages of the commonest form, read without a tree, and forms next to it.
        j(R"({"id":"m1","type":"message","role":"user","generationStatus":"completed",
              "content":[{"type":"text","text":"see [Image #7]"},{"text":"and [Image #3]","type":"text"}]})"),
        j(R"({"content":[{"type":"text","text":"[Image #9] before the role"}],"role":"user","id":"m2","type":"message"})"),
        j(R"({"content":[{"type":"text","text":"[Image #12] an answer"}],"role":"assistant","id":"m3","type":"message"})"),
        j(R"({"id":"m4","type":"message","content":[]})"),
        j(R"({"id":"m5","type":"message","role":"assistant","generationStatus":"in_progress","content":[]})"),
        j(R"({"id":"m6","type":"message","role":"user","source":"harness","content":[{"type":"text","text":"x"}]})"),
        j(R"({"id":"m7","type":"message","content":[{"type":"image","text":"x"}]})"),
        j(R"({"id":"m8","type":"message","content":[{"type":"text","text":"x","extra":1}]})"),
        j(R"({"id":"m9","type":"message","role":7,"content":[]})"),
        j(R"({"id":"m10","type":"message","followsUser":true,"content":[{"type":"text","text":"x"}]})"),
        j(R"({"id":"m11","type":"reasoning","text":"not a message"})"),
        j(R"({"id":"a1","type":"message","role":"assistant","content":[{"type":"text","text":"a repeated id"}]})"),
        j(R"({"id":"m12","type":"message","role":"user","content":[{"type":"text","text":"\u00e9 \"q\" [Image #\u0034]"}]})"),
        j(R"({"id":"m13","role":"assistant","content":[{"type":"text","text":"no type"}]})"),
    };
    // The newest entries stay trees: enough after the cases above that those settle.
    for (std::size_t i = 0; i < Transcript::kLiveTail + 2; ++i) history.push_back(msg("tail" + std::to_string(i)));
    Transcript trees;
    // The load from trees serves as the reference for the load from compact text.
    trees.load_snapshot(state(history, "c", 9));
    Transcript compact;
    compact.load_snapshot(decoded_state(history, "c"));
    // Asserted first because the loop below uses one index for both transcripts.
    ASSERT_EQ(ids(compact), ids(trees));
    // The largest label in a user message of this list is 9, in "m2", whose role comes after its
    // content. The 12 in "m3" belongs to an assistant.
    EXPECT_EQ(compact.highest_image_label(), trees.highest_image_label());
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const auto& x = trees.entries()[i];
        const auto& y = compact.entries()[i];
        EXPECT_EQ(x.entry(), y.entry()) << x.id();
        EXPECT_EQ(std::tie(x.content_elided, x.followed_by_user, x.local, x.after_history),
                  std::tie(y.content_elided, y.followed_by_user, y.local, y.after_history))
            << x.id();
        EXPECT_EQ(x.raw().json(), y.raw().json()) << x.id();
        std::string written_x, written_y;
        x.raw().write(written_x);
        y.raw().write(written_y);
        EXPECT_EQ(written_x, written_y) << x.id();  // the reader's own text, where it was kept
        // The short typed forms were compared above. This compares the complete ones, including
        // content that a settled message leaves out.
        EXPECT_EQ(whole(x), whole(y)) << x.id();
        EXPECT_EQ(x.raw().is_compact(), y.raw().is_compact()) << x.id();
        EXPECT_EQ(std::tie(x.pending, x.historical, x.follows_user), std::tie(y.pending, y.historical, y.follows_user));
    }
    EXPECT_EQ(compact.cursor()->cursor, "c");
    expect_consistent(compact);

    // A live snapshot whose history continues the held run, held as compact text.
    Transcript live;
    live.load_snapshot(state({msg("a"), msg("b"), msg("c")}, "old"));
    // The history b, c, d continues the held run, so "a" and the cursor "old" stay. The next
    // snapshot, b, x, departs from it and replaces everything.
    live.load_live_snapshot(decoded_state({msg("b"), msg("c"), msg("d")}, "new"));
    EXPECT_EQ(ids(live), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(live.cursor()->cursor, "old");
    live.load_live_snapshot(decoded_state({msg("b"), msg("x")}, "new"));
    EXPECT_EQ(ids(live), (std::vector<std::string>{"b", "x"}));
    expect_consistent(live);
}

TEST(TranscriptReload, LocalEntriesComeBack) {
    Transcript t;
    t.load_snapshot(state({msg("s1"), msg("s2"), msg("s3"), msg("s4")}));
    // A notice after the third server entry, a result at the end, a pending prompt.
    local::add_notice(t, "n", "oops");
    // The notice was added at the end, at index 4. Moving it to 3 puts it between "s3" and "s4".
    t.move_entry(t.position("n").value(), 3);
    local::add_pending_prompt(t, "p", "later");
    // The result is added after the prompt but lands before it, since a pending prompt stays below
    // ordinary entries.
    local::add_command_result(t, "r", "done");
    ASSERT_EQ(ids(t), (std::vector<std::string>{"s1", "s2", "s3", "n", "s4", "r", "p"}));

    // The reloads below work on copies, so each begins with the same seven entries.
    Transcript live = t;
    live.load_live_snapshot(state({msg("s1"), msg("s2"), msg("s3"), msg("s4"), msg("s5")}));
    // A live snapshot keeps the notice after the third server entry. The result, which stood after
    // the last one, moves on behind the new "s5", and the pending prompt stays last.
    EXPECT_EQ(ids(live), (std::vector<std::string>{"s1", "s2", "s3", "n", "s4", "s5", "r", "p"}));
    expect_consistent(live);

    Transcript reload = t;
    reload.load_snapshot(state({msg("s1"), msg("s2"), msg("s3"), msg("s4"), msg("s5")}));
    // A full load does not keep the notice's place: the local entries come after the whole server
    // history, in their former order.
    EXPECT_EQ(ids(reload), (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "n", "r", "p"}));

    Transcript fewer = t;
    fewer.load_live_snapshot(state({msg("x1"), msg("x2"), msg("x3")}));
    // None of the old server ids are left, but the notice still comes after the third server
    // entry, which here is also the last.
    EXPECT_EQ(ids(fewer), (std::vector<std::string>{"x1", "x2", "x3", "n", "r", "p"}));

    // The server now holds the local prompt's id: it is not added twice.
    Transcript echoed = t;
    echoed.load_snapshot(state({msg("s1"), msg("p", "user")}));
    // "p" now stands where the server has it, and the two remaining local entries follow.
    EXPECT_EQ(ids(echoed), (std::vector<std::string>{"s1", "p", "n", "r"}));
}

TEST(TranscriptReload, PrependHistoryPages) {
    struct Case {
        const char* name;
        std::string request_cursor;
        std::vector<Json> items;
        std::optional<std::string> next;
        PrependResult result;
        std::vector<std::string> order;
        std::optional<std::string> cursor_after;
    };
    // A page is accepted only if it was requested with the cursor the transcript still holds. An
    // accepted page that adds nothing ends paging even when it offers "c1": in the last case "x"
    // is already held and the other item has no id.
    const Case cases[] = {
        {"accepted with a next cursor", "c0", {msg("a"), msg("b")}, "c1", {true, 2}, {"a", "b", "x", "y"}, "c1"},
        {"accepted without a next cursor ends paging", "c0", {msg("a")}, std::nullopt, {true, 1}, {"a", "x", "y"},
         std::nullopt},
        {"stale cursor changes nothing", "other", {msg("a")}, "c1", {false, 0}, {"x", "y"}, "c0"},
        {"empty page ends paging", "c0", {}, "c1", {true, 0}, {"x", "y"}, std::nullopt},
        {"only known ids ends paging", "c0", {msg("x"), j(R"({"type":"message"})")}, "c1", {true, 0}, {"x", "y"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Transcript t;
        t.load_snapshot(state({msg("x"), msg("y")}, "c0"));
        // The session id and the cursor of the request go in together, so that the page can be
        // matched with what the transcript holds now.
        auto r = t.prepend_history(HistoryCursor{"s1", c.request_cursor}, c.items, c.next);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(ids(t), c.order) << c.name;
        if (c.cursor_after) {
            ASSERT_TRUE(t.cursor()) << c.name;
            EXPECT_EQ(t.cursor()->cursor, *c.cursor_after) << c.name;
        } else {
            EXPECT_FALSE(t.cursor()) << c.name;
        }
        expect_consistent(t);
    }
}

TEST(TranscriptReload, PrependRestampsAcrossTheJunctionUpToTheFirstSplit) {
    Transcript t;
    t.load_snapshot(state({tool("t2", "file_read"), msg("m"), msg("z")}, "c0"));
    // "z" is separated from the junction by the message "m", so its stamp should not change.
    const auto z = t.entries()[2].revision;
    t.prepend_history(HistoryCursor{"s1", "c0"}, {tool("t1", "file_read")}, std::nullopt);
    // The JSON of "t2" is as it was, but it now shares a group with the "t1" before it. The newer
    // stamp is what makes that visible.
    EXPECT_GT(t.entries()[1].revision, t.entries()[0].revision);  // t2 restamped
    EXPECT_EQ(t.entries()[3].revision, z);                         // after the split: untouched
    expect_consistent(t);
    auto group = t.borrow(1).group;
    ASSERT_TRUE(group);
    // The group is named after its first member, so the prepended "t1" gives the id even when the
    // group is reached through "t2".
    EXPECT_EQ(group->id, "tool-group:t1");
}

TEST(TranscriptReload, MergeContinuationAndSettleReasoning) {
    Transcript t;
    // This text does not appear in the result, since the merge starts from the content passed as
    // the third argument.
    t.insert(msg("target", "assistant", "ignored"), false);
    t.insert(j(R"({"id":"cont","type":"message","generationStatus":"completed",
                   "content":[{"type":"text","text":"B"},{"type":"image"},{"type":"text","text":"C"}]})"), false);
    t.merge_continuation("target", "cont", j(R"([{"type":"text","text":"A"},{"type":"x"}])"));
    // The texts of the continuation are joined to "B\n\nC" and appended to the first text part,
    // "A". Its image is left out, and the part of type "x" stays in place.
    EXPECT_EQ(t.entries()[0].raw()["content"], j(R"([{"type":"text","text":"AB\n\nC"},{"type":"x"}])"));
    EXPECT_EQ(t.entries()[0].raw()["generationStatus"], "completed");
    t.merge_continuation("target", "cont", j(R"("nope")"));
    // Content that is not an array counts as none, so the joined text becomes a new part of its
    // own.
    EXPECT_EQ(t.entries()[0].raw()["content"], j(R"([{"type":"text","text":"B\n\nC"}])"));

    t.insert(j(R"({"id":"r1","type":"reasoning","generationStatus":"in_progress"})"), false);
    t.insert(j(R"({"id":"r2","type":"reasoning","generationStatus":"completed"})"), false);
    t.settle_reasoning();
    // "r1" is at index 2, after "target" and "cont". The status has to change in the JSON and in
    // the typed form, which the next check reads.
    EXPECT_EQ(t.entries()[2].raw()["generationStatus"], "completed");
    EXPECT_TRUE(std::get<server::types::ReasoningEntry>(t.entries()[2].entry().value).generation_status == "completed");
}

// Random sequences of every kind of change keep the index right, and no two
// changes ever hand out the same stamp, also across reloads and restores.
TEST(TranscriptProperty, IndexAndStampsStayConsistent) {
  for (const std::size_t tail : {Transcript::kLiveTail, std::size_t{0}}) {
    // A fixed seed gives the same run each time with the same build. It is set once per tail, so
    // the 40 rounds differ from one another.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        Transcript t;
        t.set_live_tail(tail);
        // Records which entry each stamp was first seen on. It starts empty with each new
        // transcript, whose stamps begin again.
        std::map<std::uint64_t, std::string> owner;
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        // With just 12 possible ids, repeated inserts and changes to held entries come up often.
        auto id = [&] { return "e" + std::to_string(pick(12)); };
        for (int step = 0; step < 80; ++step) {
            // pick(11) yields 0 to 10, so a new kind of change needs both a new case and a larger
            // number here.
            switch (pick(11)) {
                case 0: t.add(Json{{"entry", msg(id(), pick(2) ? "user" : "assistant")}}); break;
                case 1: t.add(Json{{"entry", tool(id(), pick(2) ? "file_read" : "file_edit", pick(2) ? "completed" : "running")}}); break;
                case 2: t.update(Json{{"entryId", id()}, {"patch", j(R"([{"op":"append","path":"/content/0/text","value":"x"}])")}}); break;
                case 3: t.remove(id()); break;
                case 4: local::add_pending_prompt(t, id(), "q"); break;
                case 5: local::add_whats_new(t, id(), "new", false); break;
                case 6: local::add_notice(t, id(), "n"); break;
                case 7: {
                    std::vector<Json> h;
                    // Up to four entries, and their ids may repeat, so snapshots with duplicates
                    // are covered too.
                    for (int k = pick(5); k > 0; --k) h.push_back(msg(id()));
                    if (pick(2)) t.load_live_snapshot(state(h, "c")); else t.load_snapshot(state(h, "c"));
                    break;
                }
                // The page is accepted only while the transcript holds the cursor "c", which it
                // gets from a snapshot load in case 7. Otherwise this tries a stale page. The two
                // ids may also be equal.
                case 8: t.prepend_history(HistoryCursor{"s1", "c"}, {msg(id()), tool(id(), "file_read")}, "c"); break;
                // The transcript is emptied between taking the snapshot and restoring it, so the
                // stamps given out afterwards must not clash with those recorded before.
                case 9: { auto s = t.snapshot(); t.clear(); t.restore(std::move(s)); break; }
                case 10: local::promote_prompts(t, std::vector<std::string>{id(), id()}); break;
            }
            ASSERT_NO_FATAL_FAILURE(expect_consistent(t));
            std::set<std::string> distinct;
            for (const auto& e : t.entries()) distinct.emplace(e.id());
            // A set drops duplicates, so equal sizes mean that no id is held twice.
            ASSERT_EQ(distinct.size(), t.size());
            // A stamp never reappears for a different entry or a different change.
            for (const auto& e : t.entries()) {
                // emplace() leaves an existing record alone. If the stamp was seen before, it must
                // have been on the same entry.
                auto [it, fresh] = owner.emplace(e.revision, e.id());
                if (!fresh) {
                    ASSERT_EQ(it->second, e.id()) << "stamp " << e.revision << " reused";
                }
            }
        }
    }
  }
}

// The same random changes applied to a transcript that keeps every entry a tree
// and to one that holds every settled entry compact give the same entries.
TEST(TranscriptProperty, CompactEntriesChangeNothingObservable) {
    std::mt19937 rng(777);
    // Compares what a reader can see: JSON, complete typed form, flags, attached texts and hidden
    // state. Storage form and stamps are left out, as they may differ.
    auto same = [](const Transcript& a, const Transcript& b) {
        ASSERT_EQ(ids(a), ids(b));
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto& x = a.entries()[i];
            const auto& y = b.entries()[i];
            ASSERT_EQ(x.raw().json(), y.raw().json()) << x.id();
            ASSERT_EQ(whole(x), whole(y)) << x.id();
            ASSERT_EQ(std::tie(x.local, x.pending, x.follows_user, x.followed_by_user, x.historical, x.pinned_bottom),
                      std::tie(y.local, y.pending, y.follows_user, y.followed_by_user, y.historical, y.pinned_bottom));
            ASSERT_EQ(x.subagent_text(), y.subagent_text());
            ASSERT_EQ(x.appended_output(), y.appended_output());
            ASSERT_EQ(x.fired_loop(), y.fired_loop());
            ASSERT_EQ(a.is_hidden(i), b.is_hidden(i));
        }
    };
    const std::string report = R"(Runtime notification: {"source":{"type":"subagent","agent_name":"scout"}}

found it)";
    for (int round = 0; round < 30; ++round) {
        Transcript tree;
        // The largest possible tail covers all entries, so none is made compact.
        tree.set_live_tail(SIZE_MAX);
        Transcript compact;
        compact.set_live_tail(0);
        for (int step = 0; step < 60; ++step) {
            const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
            const std::string id = "e" + std::to_string(pick(10));
            const int kind = pick(9);
            // The random values are drawn before the inner loop so that both transcripts get the
            // same change. Drawing them inside it would give each transcript its own.
            const std::string other = "e" + std::to_string(pick(10));
            for (Transcript* t : {&tree, &compact}) {
                switch (kind) {
                    case 0: t->add(Json{{"entry", msg(id, "assistant", "text " + id)}}); break;
                    case 1: t->insert(subagent_call(id, nullptr), true); break;
                    case 2: t->insert(harness(id, report), true); break;
                    case 3:
                        // One patch serves both sorts of entry: the append suits a message and the
                        // status change an effect. The operation whose target is missing does
                        // nothing.
                        t->update(Json{{"entryId", id},
                                       {"patch", j(R"([{"op":"append","path":"/content/0/text","value":"x"},
                                                       {"op":"replace","path":"/state/status","value":"completed"}])")}});
                        break;
                    case 4: t->update(Json{{"entryId", id}, {"patch", j(R"([{"op":"remove","path":"/content"}])")}}); break;
                    // The two ids may be equal or unknown, so merging an entry with itself and
                    // merging without a match are covered as well.
                    case 5: t->merge_continuation(id, other, j(R"([{"type":"text","text":"A"}])")); break;
                    case 6: {
                        auto s = t->snapshot();
                        t->clear();
                        t->restore(std::move(s));
                        break;
                    }
                    // If both ids are the same, the snapshot holds a repeated entry, which the two
                    // storage forms must treat alike.
                    case 7: t->load_live_snapshot(state({msg(other), msg(id)}, "c")); break;
                    case 8: local::add_pending_prompt(*t, id, "q"); break;
                }
            }
            // Checked after each step, so a failure points to the change that caused it and not to
            // a later one.
            ASSERT_NO_FATAL_FAILURE(same(tree, compact)) << "round " << round << " step " << step;
        }
    }
}

}  // namespace
}  // namespace qarv::transcript
