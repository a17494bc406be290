// The JSON the front end stores for its own entries: members, their order and
// their values, byte for byte as the snapshot hands them on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "transcript/local.hpp"
#include "transcript/transcript.hpp"

namespace qarv::transcript {
namespace {

using server::images::ImageAttachment;
using server::images::ImageSource;

struct Case {
    const char* name;
    // A std::function rather than a function pointer, because the image case captures its
    // attachment list.
    std::function<void(Transcript&)> add;
    const char* stored;  // the entry's raw JSON, compact
};

TEST(LocalEntries, StoreTheirJsonMemberByMemberInOrder) {
    // Declared before the cases because one of them refers to it and runs in the loop below.
    const std::vector<ImageAttachment> image{
        ImageAttachment{ImageSource{ImageSource::Inline{"aGk="}}, "Image #1", "image/png"}};
    // A prompt writes "pending" whether true or false, while a command result has no such member.
    // An empty prompt text still gets its text part, placed ahead of the image.
    const std::vector<Case> cases = {
        {"pending prompt", [](Transcript& t) { local::add_prompt(t, "rs-1", "fix \"it\"\n", {}, true); },
         R"({"id":"rs-1","type":"message","role":"user","content":[{"type":"text","text":"fix \"it\"\n"}],)"
         R"("generationStatus":"completed","local":true,"pending":true})"},
        {"sent prompt with an image", [&](Transcript& t) { local::add_prompt(t, "rs-2", "", image, false); },
         R"({"id":"rs-2","type":"message","role":"user","content":[{"type":"text","text":""},)"
         R"({"type":"image","attachment":{"source":{"kind":"inline","data":"aGk="},"alias":"Image #1",)"
         R"("mimeType":"image/png"}}],"generationStatus":"completed","local":true,"pending":false})"},
        {"command result", [](Transcript& t) { local::add_command_result(t, "rs-3", "**done**"); },
         R"({"id":"rs-3","type":"message","role":"command_result","content":[{"type":"text","text":"**done**"}],)"
         R"("generationStatus":"completed","local":true})"},
        {"what's new", [](Transcript& t) { local::add_whats_new(t, "rs-4", "new", true); },
         R"({"id":"rs-4","type":"message","role":"whats_new","content":[{"type":"text","text":"new"}],)"
         R"("generationStatus":"completed","local":true,"pinnedBottom":true,"afterHistory":true})"},
        {"settled compaction", [](Transcript& t) {
             local::add_compact_status(t, "rs-5");
             // Settling rewrites the entry that was just added: the text becomes "Error: " plus
             // the reason, and the count stays at one.
             local::settle_compact_status(t, "rs-5", std::string_view("too long"));
         },
         R"({"id":"rs-5","type":"message","role":"compact_status","content":[{"type":"text","text":"Error: too long"}],)"
         R"("generationStatus":"completed","local":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        c.add(t);
        const auto snapshot = t.snapshot();
        // Stops the test here if the count is wrong, since the next line reads the first entry.
        ASSERT_EQ(snapshot.entries.size(), 1u);
        EXPECT_EQ(snapshot.entries[0].dump(), c.stored);
    }
}

TEST(LocalEntries, ShortSessionIds) {
    // An id is cut to 8 bytes if that falls between characters. In "1234567é" the é fills bytes 7
    // and 8 counted from zero, so a cut would split it and the id stays whole; in "12345678é" the
    // cut falls right before the é. Ids of 8 bytes or fewer come back unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"aaaaaaaa-1111", "aaaaaaaa"},
        {"12345678", "12345678"},
        {"abc", "abc"},
        {"", ""},
        {"1234567\xC3\xA9xx", "1234567\xC3\xA9xx"},  // byte 8 inside "é": whole
        {"12345678\xC3\xA9", "12345678"},
    };
    for (const auto& [id, shown] : rows) EXPECT_EQ(local::short_id(id), shown) << id;
}

}  // namespace
}  // namespace qarv::transcript
