// The headless writer: which entries the streaming format writes and when, and
// what the text and json formats print for a whole history.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "entry/headless/headless_output.hpp"

namespace {

using qarv::headless_options::OutputFormat;
using qarv::headless_output::Json;
using qarv::headless_output::Output;

// Captures what an Output writes.
struct Sink {
    // open_memstream keeps the addresses of data and size and stores through them. Both are
    // declared before file because members are initialized in declaration order; with file first,
    // their own initializers would run afterwards and could overwrite what the stream had stored.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    // The stream is closed before the buffer is freed, because closing flushes into the buffer and
    // may move it. The buffer belongs to the caller of open_memstream, so fclose does not release
    // it.
    ~Sink() {
        std::fclose(file);
        std::free(data);
    }
    // data and size are only current after a flush, hence the fflush first. The copy takes its
    // length from size, so a NUL byte in the output would not cut it short.
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

// A null status leaves generationStatus out entirely, which is a different case from any status
// text. The members are added in the order in which the expected lines print them, since those
// lines are compared as text.
Json added(const std::string& id, const char* status) {
    Json entry = {{"id", id}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()}};
    if (status != nullptr) entry["generationStatus"] = status;
    return {{"sessionId", "s"}, {"entry", entry}};
}

// The patch may be any JSON value, so the cases can also pass one that is not an array.
Json updated(const std::string& id, Json patch) { return {{"entryId", id}, {"patch", std::move(patch)}}; }

// Appends a text part "hi" and then sets the status to completed. In the cases below it arrives
// after the entry has been written or for an unknown id, so "hi" must not show up in any expected
// line.
Json complete_patch() {
    return Json::array({{{"op", "append"}, {"path", "/content"}, {"value", Json::array({{{"type", "text"}, {"text", "hi"}}})}},
                        {{"op", "replace"}, {"path", "/generationStatus"}, {"value", "completed"}}});
}

TEST(HeadlessStreaming, WritesEachEntryOnceWhenSettled) {
    struct Case {
        const char* name;
        std::vector<Json> notifications;
        std::vector<std::string> lines;  // compact lines written, in order
    };
    // In the first case the entry starts with empty content, the first patch makes it ["x"], and
    // the second sets completed, so it is handed back and written then. The last patch finds it
    // already written and adds nothing.
    const std::vector<Case> cases = {
        {"added in progress, completed by a patch: written once, patches applied",
         {added("a", "in_progress"), updated("a", Json::array({{{"op", "append"}, {"path", "/content"}, {"value", "x"}}})),
          updated("a", Json::array({{{"op", "replace"}, {"path", "/generationStatus"}, {"value", "completed"}}})),
          updated("a", complete_patch())},
         {R"({"id":"a","type":"message","role":"assistant","content":["x"],"generationStatus":"completed"})"}},
        {"added completed: written at once, a later update ignored",
         {added("b", "completed"), updated("b", complete_patch())},
         {R"({"id":"b","type":"message","role":"assistant","content":[],"generationStatus":"completed"})"}},
        {"no generationStatus counts as settled", {added("c", nullptr)},
         {R"({"id":"c","type":"message","role":"assistant","content":[]})"}},
        {"any status but in_progress counts as settled", {added("d", "failed")},
         {R"({"id":"d","type":"message","role":"assistant","content":[],"generationStatus":"failed"})"}},
        {"re-added settled after pending: written once, the pending copy dropped",
         {added("e", "in_progress"), added("e", "completed"), updated("e", complete_patch())},
         {R"({"id":"e","type":"message","role":"assistant","content":[],"generationStatus":"completed"})"}},
        {"update for an unknown id, malformed params", {updated("zz", complete_patch()), Json("text"),
          Json{{"entry", "not an object"}}, Json{{"entry", {{"id", 5}}}}, Json{{"entryId", 7}}},
         {}},
        {"never settled: never written", {added("f", "in_progress"), updated("f", Json("not an array"))}, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own Output, so ids seen in one case cannot affect the next. The Sink
        // is declared first and so outlives the Output that writes to it.
        Sink sink;
        Output out(OutputFormat::Streaming, sink.file);
        for (const auto& n : c.notifications)
            if (auto entry = out.consume_entry(n)) out.emit_entry(*entry);
        std::string expected;
        // Every written entry is followed by one line feed. A case without lines expects an empty
        // text, so even a stray line feed fails it.
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(sink.text(), expected) << c.name;
    }
}

TEST(HeadlessStreaming, PendingLimitIs512) {
    // A null stream will do here because the test only calls consume_entry and never emit_entry.
    Output out(OutputFormat::Streaming, nullptr);
    for (int i = 0; i < 512; ++i) ASSERT_FALSE(out.consume_entry(added("p" + std::to_string(i), "in_progress")));
    // The ids p0 to p511 fill the limit, and p7 is among them. Adding it again replaces a pending
    // entry instead of needing a new place.
    EXPECT_FALSE(out.consume_entry(added("p7", "in_progress")));  // a known id still works
    try {
        out.consume_entry(added("one-more", "in_progress"));
        FAIL() << "the 513th pending entry was accepted";
    } catch (const qarv::Error& e) {
        EXPECT_EQ(e.message(), "streaming entry limit reached (512)");
    }
    // Text and json ignore live entries altogether.
    Output text(OutputFormat::Text, nullptr);
    // The streaming format would hand back a completed entry at once, so an empty result here
    // comes from the format and not from the status.
    EXPECT_FALSE(text.consume_entry(added("x", "completed")));
}

TEST(HeadlessFinalize, TextAndJson) {
    auto message = [](const char* role, Json content) {
        return Json{{"type", "message"}, {"role", role}, {"content", std::move(content)}};
    };
    Json text_a = {{"type", "text"}, {"text", "a"}};
    Json text_b = {{"type", "text"}, {"text", "b"}};
    // A part without text: the text format skips it, both beside text parts and when it is the
    // only part of a message.
    Json image = {{"type", "image"}, {"uri", "file:///x.png"}};
    struct Case {
        const char* name;
        OutputFormat format;
        Json history;
        std::string out;
    };
    // The histories run from oldest to newest. In the second case the search goes back past the
    // user message and the image-only answer to "b"; in the first, the image is skipped and "a"
    // and "b" are joined into "a\n\nb" plus a final line feed.
    const std::vector<Case> cases = {
        {"text parts joined by a blank line", OutputFormat::Text,
         Json::array({message("user", Json::array({text_a})), message("assistant", Json::array({image, text_a, text_b}))}),
         "a\n\nb\n"},
        {"newest assistant message without text falls back to an older one", OutputFormat::Text,
         Json::array({message("assistant", Json::array({text_b})), message("assistant", Json::array({image})),
                      message("user", Json::array({text_a}))}),
         "b\n"},
        {"no assistant text writes nothing", OutputFormat::Text,
         Json::array({message("user", Json::array({text_a})), Json{{"type", "reasoning"}}}), ""},
        {"not an array", OutputFormat::Text, Json::object(), ""},
        {"empty history as json", OutputFormat::Json, Json::array(), "[]\n"},
        {"json pretty, members in their order", OutputFormat::Json, Json::array({Json{{"z", 1}, {"a", Json::array()}}}),
         "[\n  {\n    \"z\": 1,\n    \"a\": []\n  }\n]\n"},
        {"json of something else writes nothing", OutputFormat::Json, Json("x"), ""},
        {"streaming finalize writes nothing", OutputFormat::Streaming, Json::array({message("assistant", Json::array({text_a}))}), ""},
    };
    for (const auto& c : cases) {
        Sink sink;
        Output out(c.format, sink.file);
        out.finalize(c.history);
        EXPECT_EQ(sink.text(), c.out) << c.name;
    }
}

TEST(HeadlessFinalize, WriteFailureIsAnError) {
    // Despite the variable's name the stream is open. On Linux every write to /dev/full fails for
    // lack of space, but stdio first buffers the three bytes of "[]\n", so finalize has to flush
    // before it can notice the failure.
    std::FILE* closed = std::fopen("/dev/full", "w");
    ASSERT_NE(closed, nullptr);
    Output out(OutputFormat::Json, closed);
    EXPECT_THROW(out.finalize(Json::array()), qarv::Error);
    // The stream stays the caller's: Output is still alive here and must not close it as well.
    std::fclose(closed);
}

}  // namespace
