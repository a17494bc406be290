/*
 * Checks how the JSON of an effect call becomes an EffectEntry and what that entry then reports.
 * Cases pass through record::decode, either by decode(), which returns the Result so that a
 * refusal can be asserted, or by entry(), which marks the test failed and carries on with a
 * default entry. The decode tests fix which shapes are accepted and how positional arrays map to
 * members; the accessor tests build entries from JSON text and compare their body, header and
 * kind-specific results. One accessor leaves a trace: summary() can fill connector_header, so
 * checks of filled() depend on what was called before them.
 */
#include <gtest/gtest.h>

#include "server/effect.hpp"
#include "server/types.hpp"

namespace {

using namespace qarv::server;
using effect::EffectEntry;
using effect::HeaderTexts;
using json::Json;

// The text must be valid JSON in itself: the parsed value goes straight to record::decode, so the
// Result speaks only about the shape of that value.
record::Result<EffectEntry> decode(const std::string& text) { return record::decode<EffectEntry>(Json::parse(text)); }

// EXPECT_TRUE records a failure without ending the test, so a failed decode still has to return
// something. The default EffectEntry keeps the return from dereferencing a failed Result; optional
// members of it may still be empty, which is why some callers assert them before use.
EffectEntry entry(const std::string& text) {
    auto e = decode(text);
    EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().message);
    return e ? *e : EffectEntry{};
}

// Reduces body lines to their text, so expectations can be plain string lists. Whatever else a
// BodyLine carries is not compared by these tests.
std::vector<std::string> texts(const std::vector<effect_output::BodyLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// Every member, absent, null, of the wrong type, as an array and as a surplus array.
TEST(EffectDecode, MembersByShape) {
    struct Case {
        std::string json;
        bool decodes;
    };
    // An array stands for an object with its members given by position, and trailing ones may be
    // left out: display ["Ran","ls"] decodes. One item too many fails: detail takes four, state
    // six, display eight and error one. Null means absent for some members only. A display without
    // "verb" decodes, yet "verb":null fails, as it does for message, suffix, statusText, warnings,
    // outputText and the error's message. Both input and output take a value of another type, such
    // as 5 or "text".
    const Case cases[] = {
        {R"({})", true},
        {R"({"generationStatus":null})", true},
        {R"({"generationStatus":5})", false},
        {R"({"id":7,"type":["x"],"local":"yes"})", true},  // unknown members pass through
        // detail
        {R"({"detail":null})", true},
        {R"({"detail":5})", false},
        {R"({"detail":"shell"})", false},
        {R"({"detail":[]})", true},
        {R"({"detail":[null,"shell","sh",{"cmd":"ls"}]})", true},
        {R"({"detail":[null,"shell","sh",{},1]})", false},
        {R"({"detail":{"kind":null,"toolName":null,"input":null}})", true},
        {R"({"detail":{"kind":1}})", false},
        {R"({"detail":{"toolName":{}}})", false},
        {R"({"detail":{"input":5}})", true},
        {R"({"detail":{"display":null}})", true},
        {R"({"detail":{"display":true}})", false},
        {R"({"detail":{"display":["Ran","ls"]}})", true},
        {R"({"detail":{"display":["v","m",null,null,null,"s",[],"t",9]}})", false},
        // display members
        {R"({"detail":{"display":{"verb":null}}})", false},
        {R"({"detail":{"display":{"verb":1}}})", false},
        {R"({"detail":{"display":{"message":null}}})", false},
        {R"({"detail":{"display":{"suffix":null}}})", false},
        {R"({"detail":{"display":{"statusText":null}}})", false},
        {R"({"detail":{"display":{"settledVerb":null,"settledMessage":null,"success":null}}})", true},
        {R"({"detail":{"display":{"settledMessage":3}}})", false},
        {R"({"detail":{"display":{"success":"no"}}})", false},
        {R"({"detail":{"display":{"warnings":null}}})", false},
        {R"({"detail":{"display":{"warnings":["a",1]}}})", false},
        {R"({"detail":{"display":{"warnings":"a"}}})", false},
        // state
        {R"({"state":null})", true},
        {R"({"state":"done"})", false},
        {R"({"state":["completed",null,{"x":1},"out",null,null]})", true},
        {R"({"state":["completed",null,null,"",null,null,7]})", false},
        {R"({"state":{"status":null,"output":null,"error":null,"reason":null,"display":null}})", true},
        {R"({"state":{"status":2}})", false},
        {R"({"state":{"output":"text"}})", true},
        {R"({"state":{"outputText":null}})", false},
        {R"({"state":{"outputText":["a"]}})", false},
        {R"({"state":{"reason":false}})", false},
        {R"({"state":{"display":{"verb":"v","warnings":null}}})", false},
        // error
        {R"({"state":{"error":"boom"}})", false},
        {R"({"state":{"error":["boom"]}})", true},
        {R"({"state":{"error":["boom",1]}})", false},
        {R"({"state":{"error":{"message":null}}})", false},
        {R"({"state":{"error":{"message":1}}})", false},
        {R"({"state":{"error":{"code":7}}})", true},
    };
    // Only acceptance is compared here. A fault deep inside fails the whole entry: "warnings":null
    // in the state's display makes decode refuse everything around it.
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.json).has_value(), c.decodes) << c.json;
    }
}

TEST(EffectDecode, PositionalFormsFillMembersInOrder) {
    // The first item of detail is its display, itself given by position, so this covers an array
    // form inside an array form. The display values differ from one another, so two swapped
    // members would show up as a mismatch.
    auto e = entry(R"({"detail":[["v","m","sv","sm",false,"s",["w"],"st"],"shell","sh",{"a":1}],)"
                   R"("state":["failed",null,null,"text",["bad"],"why"]})");
    // Ends the test when either level is missing, because the lines below dereference both.
    ASSERT_TRUE(e.detail && e.detail->display);
    const auto& d = *e.detail->display;
    EXPECT_EQ(d.verb, "v");
    EXPECT_EQ(d.message, "m");
    EXPECT_EQ(d.settled_verb, "sv");
    EXPECT_EQ(d.settled_message, "sm");
    EXPECT_EQ(d.success, false);
    EXPECT_EQ(d.suffix, "s");
    EXPECT_EQ(d.warnings, std::vector<std::string>{"w"});
    EXPECT_EQ(d.status_text, "st");
    EXPECT_EQ(e.detail->kind, "shell");
    EXPECT_EQ(e.detail->tool_name, "sh");
    EXPECT_EQ(e.detail->input, Json::parse(R"({"a":1})"));
    ASSERT_TRUE(e.state);
    EXPECT_EQ(e.state->status, "failed");
    EXPECT_EQ(e.state->output_text, "text");
    EXPECT_EQ(e.state->error->message, "bad");
    EXPECT_EQ(e.state->reason, "why");
}

// "outputText": null drops the whole call; "output": null is an absent output.
TEST(EffectDecode, HistoryEntryOfAnUndecodableCallIsUnknown) {
    // from_value gives an entry rather than a Result, so a failed decode shows only in which
    // alternative is held. Both texts have the type "effect"; what separates them is whether the
    // state decodes.
    auto typed = [](const char* text) { return types::HistoryEntry::from_value(Json::parse(text)); };
    EXPECT_TRUE(std::holds_alternative<types::UnknownEntry>(
        typed(R"({"type":"effect","id":"e1","state":{"status":"completed","outputText":null}})").value));
    auto kept = typed(R"({"type":"effect","id":"e1","state":{"status":"completed","output":null}})");
    // get_if points into kept.value, so the entry needs a named variable that outlives the
    // pointer. The later (*call)-> first follows this pointer and then goes through the Box.
    const auto* call = std::get_if<types::Box<EffectEntry>>(&kept.value);
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE((*call)->state->output.has_value());
    // Completed alone does not make a body: with no output, no text and no warnings there is
    // nothing to show.
    EXPECT_FALSE((*call)->has_body());
}

// A tool's output that comes as the structured result and again as
// "outputText" is kept once; the body reads the same either way.
TEST(EffectDecode, OutputTextIsKeptOnlyWithoutStructuredOutput) {
    // In the raw string \n is a JSON escape, so the decoded text holds a real line break and the
    // body has two lines.
    const auto both = entry(R"({"state":{"status":"completed","output":{"content":[{"type":"text","text":"a\nb"}]},)"
                            R"("outputText":"a\nb"}})");
    EXPECT_TRUE(both.state->output_text.empty());
    EXPECT_TRUE(both.has_body());
    const auto output = entry(R"({"state":{"status":"completed","output":{"content":[{"type":"text","text":"a\nb"}]}}})");
    // Dropping the second copy must lose nothing: the entry that came with both members and the
    // one that came with only the structured output give equal lines.
    EXPECT_EQ(texts(both.body()), texts(output.body()));
    // A null output counts as absent, so here the text is kept and becomes the source of the body,
    // split at its line break into "a" and "b".
    const auto text = entry(R"({"state":{"status":"completed","output":null,"outputText":"a\nb"}})");
    EXPECT_EQ(text.state->output_text, "a\nb");
    EXPECT_EQ(texts(text.body()), (std::vector<std::string>{"a", "b"}));
    // A wrong "outputText" still fails the state when "output" is there.
    EXPECT_FALSE(decode(R"({"state":{"output":{},"outputText":null}})").has_value());
}

TEST(EffectAccessors, KindSubagentAndCollapsible) {
    struct Case {
        std::string detail;
        std::optional<std::string> kind;
        bool subagent;
        bool collapsible;
    };
    // The tool name can overrule the declared kind: web_search with connector_web_search.open_url
    // reads as web_fetch, and shell with connector_web_search.web_search reads as web_search. A
    // subagent is known by the kind "subagent" or by a tool name such as "subagent.explore"; the
    // bare tool name "subagent" is not enough. Being a subagent by tool name leaves kind() at
    // file_read.
    const Case cases[] = {
        {"null", std::nullopt, false, true},
        {R"({"kind":"shell"})", "shell", false, true},
        {R"({"kind":"web_search","toolName":"connector_web_search.open_url"})", "web_fetch", false, true},
        {R"({"kind":"shell","toolName":"connector_web_search.web_search"})", "web_search", false, true},
        {R"({"kind":"file_read","toolName":"subagent.explore"})", "file_read", true, true},
        {R"({"kind":"file_read","toolName":"subagent"})", "file_read", false, true},
        {R"({"kind":"subagent"})", "subagent", true, true},
        {R"({"kind":"user_question"})", "user_question", false, false},
        {R"({"toolName":"x"})", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        // The detail is spliced in as raw JSON, so the row "null" tests {"detail":null} and not a
        // missing member.
        auto e = entry(R"({"detail":)" + c.detail + "}");
        EXPECT_EQ(e.kind(), c.kind) << c.detail;
        EXPECT_EQ(e.is_subagent(), c.subagent) << c.detail;
        EXPECT_EQ(e.is_collapsible(), c.collapsible) << c.detail;
    }
}

// Status x {output, outputText, warnings} for has_body, body and summary.
TEST(EffectAccessors, BodyAndHeaderByStatus) {
    // The same detail serves each row, so differences in the header come from the state alone. The
    // delimiter j is needed because the suffix "(1s)" puts a closing parenthesis right before a
    // quote, which would end a plain R"( literal early.
    const std::string detail = R"j("detail":{"kind":"shell","display":{"verb":"Run","message":"make","suffix":"(1s)",)j"
                               R"("settledVerb":"Ran","settledMessage":"make all"}})";
    struct Case {
        std::string state;
        // Kept apart from the lines because the two can differ: a completed state with empty text
        // and the warning "w" has a body, yet body() gives no lines.
        bool has_body;
        std::vector<std::string> body;
        HeaderTexts header;
    };
    // For a completed call the state's display replaces the detail's as a whole: verb "Ran" and
    // message "ls" leave the suffix empty instead of taking "(1s)". A failed call uses the settled
    // verb and message with the detail's suffix, even when the state has a display. A cancelled or
    // skipped call has an empty verb and takes message and suffix from the state's display if
    // there is one, else from the detail.
    const Case cases[] = {
        {R"(null)", false, {}, {"Run", "make", "(1s)"}},
        {R"({})", false, {}, {"Run", "make", "(1s)"}},
        {R"({"status":"running","output":{"output":"x"}})", false, {}, {"Run", "make", "(1s)"}},
        {R"({"status":"completed","output":{"output":"a\nb\n"}})", true, {"a", "b"}, {"Run", "make", "(1s)"}},
        {R"({"status":"completed","outputText":"  \u001b[31mred\u001b[0m\n\n"})", true, {"red"}, {"Run", "make", "(1s)"}},
        {R"({"status":"completed","outputText":" \u0007 \n"})", false, {}, {"Run", "make", "(1s)"}},
        // Visible text only on a later line; a carriage return that rewrites a line to blanks.
        {R"({"status":"completed","outputText":"\u001b[2K\n \t\r\n\rdone"})", true, {"done"}, {"Run", "make", "(1s)"}},
        {R"({"status":"completed","outputText":"gone\r   \n\u001b[1m\u001b[0m\r\n"})", false, {}, {"Run", "make", "(1s)"}},
        {R"({"status":"completed","outputText":"","display":{"warnings":["w"]}})", true, {}, {"", "", ""}},
        {R"({"status":"completed","display":{"verb":"Ran","message":"ls"}})", false, {}, {"Ran", "ls", ""}},
        {R"({"status":"failed","error":{"message":"no\r\nway\n"}})", true, {"Error: no", "way"}, {"Ran", "make all", "(1s)"}},
        {R"({"status":"failed"})", true, {"Error: "}, {"Ran", "make all", "(1s)"}},
        {R"({"status":"failed","display":{"verb":"X","message":"y"}})", true, {"Error: "}, {"Ran", "make all", "(1s)"}},
        {R"({"status":"cancelled","reason":"user\nsaid no"})", true, {"Skipped: user\nsaid no"}, {"", "make", "(1s)"}},
        {R"({"status":"skipped"})", true, {"Skipped: "}, {"", "make", "(1s)"}},
        {R"({"status":"skipped","display":{"verb":"V","message":"state","suffix":"s"}})", true, {"Skipped: "}, {"", "state", "s"}},
    };
    for (const auto& c : cases) {
        auto e = entry("{" + detail + R"(,"state":)" + c.state + "}");
        EXPECT_EQ(e.has_body(), c.has_body) << c.state;
        // A failure's message is split into lines, so "no\r\nway\n" gives "Error: no" and "way". A
        // skip reason stays one line with its break inside: "Skipped: user\nsaid no".
        EXPECT_EQ(texts(e.body()), c.body) << c.state;
        EXPECT_EQ(e.summary(), c.header) << c.state;
    }
}

TEST(EffectAccessors, FailedSettledHeaderWithoutSettledVerbOrSuffix) {
    // Each settled part falls back by itself: with no settledVerb the verb is "Edit" from the
    // detail, while the message is the settled "a.rs". The suffix stays empty, since the state's
    // "x" plays no part in a failed header.
    auto e = entry(R"({"detail":{"display":{"verb":"Edit","settledMessage":"a.rs"}},)"
                   R"("state":{"status":"failed","display":{"verb":"S","message":"m","suffix":"x"}}})");
    EXPECT_EQ(e.summary(), (HeaderTexts{"Edit", "a.rs", ""}));
}

TEST(EffectAccessors, SuccessSpeaksFromTheStateDisplayFirst) {
    struct Case {
        std::string json;
        bool success;
    };
    // A state display decides as soon as it exists, even without a success of its own: with
    // {"display":{}} the result is true although the detail says false. A missing or null success
    // counts as true.
    const Case cases[] = {
        {R"({})", true},
        {R"({"detail":{"display":{"success":false}}})", false},
        {R"({"detail":{"display":{"success":false}},"state":{"display":{}}})", true},
        {R"({"detail":{"display":{"success":true}},"state":{"display":{"success":false}}})", false},
        {R"({"state":{"display":{"success":null}}})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(entry(c.json).success(), c.success) << c.json;
}

TEST(EffectAccessors, ConnectorHeaderIsComputedOnceAndSkippedWhenNotSucceeded) {
    // Left open after "state": so that each use appends its own state and the closing brace.
    const std::string search = R"({"detail":{"kind":"web_search","toolName":"connector_web_search.web_search",)"
                               R"("input":{"query":"cats"},"display":{"verb":"Search","message":"m"}},"state":)";
    auto running = entry(search + R"({"status":"running"}})");
    // Decoding does not compute the header; the first summary() call does. This check must
    // therefore come before that call, and the one for filled() after it.
    EXPECT_FALSE(running.connector_header.filled());
    EXPECT_EQ(running.summary(), (HeaderTexts{"Searching", "the web: 'cats'", ""}));
    EXPECT_TRUE(running.connector_header.filled());

    auto done = entry(search + R"({"status":"completed","output":{"structured_content":)"
                               R"({"a":{"url":"https://a"},"b":{"url":"https://b"}}}}})");
    // The count comes from the two url members under structured_content, and the body lists the
    // same two below the query.
    EXPECT_EQ(done.summary(), (HeaderTexts{"Searched", "'cats' (2 sources)", ""}));
    EXPECT_EQ(texts(done.body()), (std::vector<std::string>{"query: cats", "", "Sources:", "https://a", "https://b"}));

    // With success false in the state's display, that display's own verb and message are used and
    // no connector header is computed, so the stored one stays empty even after summary().
    auto unsuccessful = entry(search + R"({"status":"completed","display":{"success":false,"verb":"Searched",)"
                                       R"("message":"failed"},"output":{"structured_content":{}}}})");
    EXPECT_EQ(unsuccessful.summary(), (HeaderTexts{"Searched", "failed", ""}));
    EXPECT_FALSE(unsuccessful.connector_header.filled());

    // A copy keeps what the original computed; a fresh decode starts empty.
    EffectEntry copy = running;
    EXPECT_TRUE(copy.connector_header.filled());
    EXPECT_FALSE(entry(search + R"({"status":"running"}})").connector_header.filled());
}

TEST(EffectAccessors, ResultPathsWarningsEditAndTodos) {
    // Both displays carry warnings, and only "big" from the state may come back. The number and
    // arrow in front of the content are a gutter that the body leaves out: "   1→fn" is shown as
    // "fn".
    auto read = entry(R"({"detail":{"kind":"file_read","display":{"warnings":["detail"]}},)"
                      R"("state":{"status":"completed","output":{"filePath":"src/a.rs","content":"   1→fn"},)"
                      R"("display":{"warnings":["big"]}}})");
    EXPECT_EQ(read.file_read_path(), "src/a.rs");
    EXPECT_EQ(read.file_write_path(), std::nullopt);
    EXPECT_EQ(read.result_warnings(), std::vector<std::string>{"big"});
    EXPECT_EQ(texts(read.body()), std::vector<std::string>{"fn"});

    // file_read needs an output for its warnings; file_search only a state.
    EXPECT_TRUE(entry(R"({"detail":{"kind":"file_read"},"state":{"display":{"warnings":["w"]}}})").result_warnings().empty());
    EXPECT_EQ(entry(R"({"detail":{"kind":"file_search"},"state":{"display":{"warnings":["w"]}}})").result_warnings(),
              std::vector<std::string>{"w"});
    // A shell call has both an output and warnings here and still reports none, so the kind
    // decides too.
    EXPECT_TRUE(entry(R"({"detail":{"kind":"shell"},"state":{"output":{},"display":{"warnings":["w"]}}})")
                    .result_warnings()
                    .empty());

    auto edit = entry(R"({"detail":{"kind":"file_edit"},"state":{"status":"completed","output":)"
                      R"({"file":"a.py","occurrences":[{"startLine":3,"oldText":"a","newText":"b"}]}}})");
    ASSERT_TRUE(edit.file_edit_output());
    EXPECT_EQ(edit.file_edit_output()->occurrences.at(0).start_line, 3u);
    // A file of the wrong type does not fail the decode, since output takes any value. The
    // mismatch appears only when file_edit_output() reads it, as an empty result. On the next line
    // the kind is what rules the result out.
    EXPECT_FALSE(entry(R"({"detail":{"kind":"file_edit"},"state":{"output":{"file":3}}})").file_edit_output());
    EXPECT_FALSE(entry(R"({"detail":{"kind":"shell"},"state":{"output":{"file":"a"}}})").file_edit_output());

    auto todo = entry(R"({"detail":{"kind":"todo"},"state":{"status":"completed","output":{}}})");
    ASSERT_TRUE(todo.todo_rows());
    EXPECT_EQ(*todo.todo_rows(), (std::vector<effect_output::TodoRow>{{"No todos", "empty"}}));
    EXPECT_FALSE(entry(R"({"detail":{"kind":"todo"},"state":{"status":"completed"}})").todo_rows());
}

TEST(EffectAccessors, SubagentBodyUsesThePythonNotation) {
    // The tool name makes this a subagent although its kind is file_read, and the body follows the
    // subagent form. Strings in a list get single quotes, and the empty "notes" and "errors" leave
    // no line.
    auto e = entry(R"({"detail":{"kind":"file_read","toolName":"subagent.explore"},)"
                   R"("state":{"status":"completed","output":{"summary":"Done","files":["a.py"],"notes":"","errors":[]}}})");
    EXPECT_EQ(texts(e.body()), (std::vector<std::string>{"summary: Done", "files: ['a.py']"}));
}

}  // namespace
