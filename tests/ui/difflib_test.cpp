/*
 * Runs the line-diff functions over stored cases and compares their results with the stored
 * answers. Each result is rebuilt as JSON in the fixture's own shape, so one equality check covers
 * a whole result and a mismatch prints both sides.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "server/json.hpp"
#include "ui/transcript/difflib.hpp"

namespace {

using namespace qarv::ui::transcript::difflib;
using qarv::server::json::Json;

// These strings are compared with the fixture, so their spelling is part of the expected data.
const char* tag_name(Tag t) {
    switch (t) {
        case Tag::Equal: return "equal";
        case Tag::Replace: return "replace";
        case Tag::Delete: return "delete";
        case Tag::Insert: return "insert";
    }
    return "";
}

// Array equality goes by position: the tag, then the range in a, then the range in b.
Json opcode_json(const Opcode& o) { return Json::array({tag_name(o.tag), o.i1, o.i2, o.j1, o.j2}); }

// The cases and the answers Python's difflib gave for them (see generate.py beside
// the fixture): matching blocks, opcodes, grouped opcodes and hunks, context 2.
TEST(Difflib, MatchesTheOracleFixtures) {
    std::ifstream in(std::filesystem::path(QARV_FIXTURES_DIR) / "difflib" / "cases.json");
    ASSERT_TRUE(in) << "missing fixture";
    std::stringstream text;
    text << in.rdbuf();
    const Json fixture = Json::parse(text.str());
    // Without a lower bound, an empty case list would pass with the loop never entered.
    ASSERT_GE(fixture["cases"].size(), 50u);
    for (const Json& c : fixture["cases"]) {
        // Adds the case name to each failure below, since the checks themselves don't say which
        // case is running.
        SCOPED_TRACE(c["name"].get<std::string>());
        std::vector<std::string> a_store = c["a"].get<std::vector<std::string>>();
        std::vector<std::string> b_store = c["b"].get<std::vector<std::string>>();
        const Lines a(a_store.begin(), a_store.end());
        const Lines b(b_store.begin(), b_store.end());

        Json blocks = Json::array();
        for (const Match& m : matching_blocks(a, b)) blocks.push_back(Json::array({m.i, m.j, m.size}));
        EXPECT_EQ(blocks, c["matching_blocks"]);

        Json codes = Json::array();
        for (const Opcode& o : get_opcodes(a, b)) codes.push_back(opcode_json(o));
        EXPECT_EQ(codes, c["opcodes"]);

        Json groups = Json::array();
        for (const auto& g : grouped_opcodes(a, b, 2)) {
            Json one = Json::array();
            for (const Opcode& o : g) one.push_back(opcode_json(o));
            groups.push_back(std::move(one));
        }
        EXPECT_EQ(groups, c["groups"]);

        Json hunks = Json::array();
        for (const Hunk& h : unified_diff(a, b, 2)) {
            Json lines = Json::array();
            // Sign and text are joined into one string, so a '-' line with text "x" compares as
            // "-x".
            for (const HunkLine& l : h.lines) lines.push_back(std::string(1, l.sign) + l.text);
            hunks.push_back(Json{{"old_start", h.old_start}, {"new_start", h.new_start}, {"lines", std::move(lines)}});
        }
        EXPECT_EQ(hunks, c["hunks"]);
    }
}

}  // namespace
