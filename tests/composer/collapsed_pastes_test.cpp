/*
 * Checks how pasted text is remembered, marked and folded into labels. CollapsedPastes keeps
 * recent pastes; display looks for them in a text and writes JSON items with a start, a length, a
 * hash and the pasted size. ranges reads such JSON back and keeps only items whose hash still fits
 * the text, and collapse_marked puts a label in place of each kept range. Starts are byte offsets
 * while lengths count characters, so the two part ways once a text holds multi-byte letters.
 */
#include "composer/collapsed_pastes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qarv::collapsed_pastes {
namespace {

Shared shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

Json item(std::size_t start, std::size_t chars, std::string hash, std::optional<std::size_t> pasted = std::nullopt) {
    Json i = Json::object();
    i["type"] = kItemType;
    i["start"] = start;
    i["chars"] = chars;
    i["hash"] = std::move(hash);
    // Without a count the key is left out altogether, which lets a test reach the fallback to
    // "chars".
    if (pasted) i["pasted"] = *pasted;
    return i;
}

Json meta(std::vector<Json> items) {
    Json m = Json::object();
    m["version"] = "1";
    m["host"] = "qarv";
    m["content"] = Json(std::move(items));
    return m;
}

TEST(CollapsedPastes, FingerprintAndLabel) {
    // The digits are pinned because ranges compares stored hashes with fresh ones: a changed hash
    // function would make metadata written earlier fail to verify.
    EXPECT_EQ(fingerprint(""), "cbf29ce484222325");
    EXPECT_EQ(fingerprint(std::string(1001, 'x')), "af2e510e9cc21727");
    EXPECT_EQ(fingerprint("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(label(1001), "[Pasted 1001 characters]");
    EXPECT_EQ(label(0), "[Pasted 0 characters]");
}

TEST(CollapsedPastes, RememberAndForget) {
    CollapsedPastes p;
    // One more than the limit of 64: pastes 0 to 64 go in, and "paste 0" falls out.
    for (int i = 0; i < 65; ++i) p.remember(shared("paste " + std::to_string(i)));
    ASSERT_EQ(p.entries().size(), 64u);
    EXPECT_EQ(*p.entries().front(), "paste 1");  // the oldest went
    // Remembering a known text moves it to the newest place instead of adding a copy, so the size
    // stays at 64.
    p.remember(shared("paste 10"));
    EXPECT_EQ(p.entries().size(), 64u);
    EXPECT_EQ(*p.entries().back(), "paste 10");
    p.forget("paste 10");
    EXPECT_EQ(p.entries().size(), 63u);
}

TEST(CollapsedPastes, DisplayWritesTheFormat) {
    CollapsedPastes p;
    EXPECT_EQ(p.display("anything"), std::nullopt);
    p.remember(shared("PASTE"));
    EXPECT_EQ(p.display("nothing here"), std::nullopt);
    const auto m = p.display("PASTE and PASTE");
    ASSERT_TRUE(m);
    // Comparing the serialised string fixes the key order as well as the values. The second start
    // is 10, the length of "PASTE and ".
    EXPECT_EQ(server::json::to_compact(*m),
              "{\"version\":\"1\",\"host\":\"qarv\",\"content\":["
              "{\"type\":\"qarv.collapsed_paste\",\"start\":0,\"chars\":5,\"hash\":\"" + fingerprint("PASTE") +
                  "\",\"pasted\":5},"
                  "{\"type\":\"qarv.collapsed_paste\",\"start\":10,\"chars\":5,\"hash\":\"" + fingerprint("PASTE") +
                  "\",\"pasted\":5}]}");
}

// Pastes go in from oldest to newest. "  alpha beta\n" has 13 characters but is found by its
// trimmed 10, so `chars` is 10 and `pasted` 13. Where two pastes fit at one place the longer wins,
// "abcdef" over "abc". Matches do not overlap: seven a's hold "aaa" at 0 and 3, and the last
// letter stays plain.
TEST(CollapsedPastes, DisplayCandidates) {
    struct Case {
        const char* name;
        std::vector<std::string> pastes;
        std::string text;
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> items;  // start, chars, pasted
    } cases[] = {
        {"trimmed", {"  alpha beta\n"}, "alpha beta", {{0, 10, 13}}},
        {"prefix paste", {"abc", "abcdef"}, "xabcdef", {{1, 6, 6}}},
        {"multi-byte start", {"PASTE"}, "αβPASTE", {{4, 5, 5}}},
        {"multi-byte paste", {"ééé"}, "x ééé", {{2, 3, 3}}},
        {"two occurrences", {"ab"}, "ab ab", {{0, 2, 2}, {3, 2, 2}}},
        {"only whitespace", {"   "}, "a   b", {{1, 3, 3}}},
        // Three or more pastes of one length are looked for together.
        {"many of one length", {"aaa", "aab", "bab"}, "aab bab aaaa", {{0, 3, 3}, {4, 3, 3}, {8, 3, 3}}},
        {"overlapping runs", {"aaa", "bbb", "ccc"}, "aaaaaaa", {{0, 3, 3}, {3, 3, 3}}},
        // One text as two pastes' forms: the older paste's count is written.
        {"one text, two pastes", {"  xyz", "xyz", "xyq", "xyw"}, "xyz xyw", {{0, 3, 5}, {4, 3, 3}}},
    };
    for (const auto& c : cases) {
        CollapsedPastes p;
        for (const auto& s : c.pastes) p.remember(shared(s));
        const auto m = p.display(c.text);
        ASSERT_TRUE(m) << c.name;
        const auto& content = (*m)["content"];
        ASSERT_EQ(content.size(), c.items.size()) << c.name;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(content[i]["start"], std::get<0>(c.items[i])) << c.name;
            EXPECT_EQ(content[i]["chars"], std::get<1>(c.items[i])) << c.name;
            EXPECT_EQ(content[i]["pasted"], std::get<2>(c.items[i])) << c.name;
        }
        // What display writes reads back as the same ranges.
        EXPECT_EQ(ranges(c.text, m).size(), c.items.size()) << c.name;
    }
}

TEST(CollapsedPastes, RangesRejectWhatDoesNotVerify) {
    // "hello" covers bytes 5 to 10, after two two-byte letters and a space. Byte 1 is thus the
    // middle of the first letter, and six characters from 5 would pass the end.
    const std::string text = "αβ hello";
    const std::string h = fingerprint("hello");
    struct Case {
        const char* name;
        Json item;
        bool accepted;
    } cases[] = {
        {"good", item(5, 5, h), true},
        {"upper-case hash", item(5, 5, "AF63DC4C8601EC8C"), false},
        {"wrong hash", item(5, 5, fingerprint("hellO")), false},
        {"start inside a character", item(1, 5, h), false},
        {"start past the end", item(99, 0, fingerprint("")), false},
        {"chars past the end", item(5, 6, h), false},
        {"empty at the end", item(text.size(), 0, fingerprint("")), true},
        {"negative start", Json{{"type", kItemType}, {"start", -1}, {"chars", 5}, {"hash", h}}, false},
        {"fractional chars", Json{{"type", kItemType}, {"start", 5}, {"chars", 5.0}, {"hash", h}}, false},
        {"hash not a string", Json{{"type", kItemType}, {"start", 5}, {"chars", 5}, {"hash", 1}}, false},
        {"other type", Json{{"type", "qarv.scheduled_loop"}, {"start", 5}, {"chars", 5}, {"hash", h}}, false},
    };
    for (const auto& c : cases) {
        const auto r = ranges(text, meta({c.item}));
        EXPECT_EQ(r.size(), c.accepted ? 1u : 0u) << c.name;
    }
    // Metadata that is absent, not an object or without a content array gives no ranges rather
    // than an error.
    EXPECT_TRUE(ranges(text, std::optional<Json>{}).empty());
    EXPECT_TRUE(ranges(text, Json("x")).empty());
    EXPECT_TRUE(ranges(text, Json{{"content", "x"}}).empty());
    // "pasted" missing or not a count: the label shows "chars".
    EXPECT_EQ(ranges(text, meta({item(5, 5, h)}))[0].pasted, 5u);
    Json bad_pasted = item(5, 5, h);
    bad_pasted["pasted"] = "many";
    EXPECT_EQ(ranges(text, meta({bad_pasted}))[0].pasted, 5u);
    // Overlaps: at equal starts the shorter range wins when reading.
    const auto overlapping = ranges("abcdef", meta({item(0, 6, fingerprint("abcdef")), item(0, 3, fingerprint("abc")),
                                                    item(2, 2, fingerprint("cd"))}));
    // Taking the three-character range at 0 first leaves the other two overlapping it, so they are
    // dropped. display decides the other way and prefers the longer paste.
    ASSERT_EQ(overlapping.size(), 1u);
    EXPECT_EQ(overlapping[0], (MarkedRange{0, 3, 3}));
}

TEST(CollapsedPastes, CollapseMarkedAndSegments) {
    const std::string text = "ab\nhello\nyz";
    const auto c = collapse_marked(text, meta({item(3, 5, fingerprint("hello"), 1234)}));
    EXPECT_EQ(c.text, "ab\n[Pasted 1234 characters]\nyz");
    ASSERT_EQ(c.label_ranges.size(), 1u);
    // The label is 24 bytes long, so it runs from 3 to 27, end excluded.
    EXPECT_EQ(c.label_ranges[0], (Range{3, 27}));
    const auto lines = c.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (std::vector<Segment>{{"ab", false}}));
    EXPECT_EQ(lines[1], (std::vector<Segment>{{"[Pasted 1234 characters]", true}}));
    // An empty segment still gets a label; nothing is removed.
    const auto empty = collapse_marked("ab", meta({item(1, 0, fingerprint(""))}));
    EXPECT_EQ(empty.text, "a[Pasted 0 characters]b");
    EXPECT_EQ(segments("", 0, {}), (std::vector<Segment>{{"", false}}));
    // The line starts at byte 10 of the whole text, so 11 to 14 becomes 1 to 4 within it. The
    // range at 20 lies past the line's end at 15 and is ignored.
    EXPECT_EQ(segments("x[L]y", 10, {{11, 14}, {20, 22}}),
              (std::vector<Segment>{{"x", false}, {"[L]", true}, {"y", false}}));
    // "\r\n" counts as one break, and a final newline opens no further line.
    EXPECT_EQ(collapse_marked("a\r\nb\n", std::nullopt).lines().size(), 2u);
}

TEST(CollapsedPastes, Truncated) {
    Collapsed c{"ab[Pasted 9 characters] tail", {{2, 23}}};
    const auto t = c.truncated("Rewind to: ", 10);
    // The limit of 10 applies to the text without the prefix. The 11-byte prefix moves the label's
    // start from 2 to 13, and the cut puts its end at 11 + 10 = 21.
    EXPECT_EQ(t.text, "Rewind to: ab[Pasted ");
    ASSERT_EQ(t.label_ranges.size(), 1u);
    EXPECT_EQ(t.label_ranges[0], (Range{13, 21}));  // cut inside the label, still pasted
    const auto whole = c.truncated("", 100);
    EXPECT_EQ(whole.text, c.text);
    EXPECT_EQ(whole.label_ranges, c.label_ranges);
    // Two characters end right before the label, so no empty range may be left behind.
    EXPECT_TRUE(c.truncated("", 2).label_ranges.empty());
}

}  // namespace
}  // namespace qarv::collapsed_pastes
