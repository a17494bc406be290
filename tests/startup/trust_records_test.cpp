// Reading and writing the workspace-trust records, with the decoder's exact texts.
#include <gtest/gtest.h>

#include "server/proto_trust.hpp"

namespace qarv::server::proto_trust {
namespace {

using json::Json;

struct DecodeCase {
    const char* input;
    const char* expected;  // the details as text, "none", or "error: ..."
};

// Turns any outcome into one line, so a single string comparison covers all fields as well as the
// exact error text. An absent root shows as "-", which keeps it apart from an empty one.
std::string show(const record::Result<WorkspaceTrustStatusResponse>& r) {
    if (!r) return "error: " + r.error().message;
    if (!r->details) return "none";
    const auto& d = *r->details;
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        // A length above 1 means something already follows the bracket, so the comma goes between
        // items: A and B give [A,B], no items give [].
        for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
        return out + "]";
    };
    return d.cwd + " repo=" + d.repo_root.value_or("-") + " files=" + list(d.detected_files) +
           " repoFiles=" + list(d.repo_detected_files) + " untrusted=" + (d.repo_explicitly_untrusted ? "1" : "0") +
           " settings=" + d.settings_path + " decisions=" + list(d.available_decisions);
}

// Rows cover both shapes a record may arrive in. As an array, the fields go by position: "/p",
// "/r" and ["A"] fill the folder, the root and the files, and the rest take defaults. The folder
// has no default, so an empty array fails, and an eighth element is one too many.
class StatusDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StatusDecodeTest, Reads) {
    const auto& c = GetParam();
    EXPECT_EQ(show(record::decode<WorkspaceTrustStatusResponse>(Json::parse(c.input))), c.expected) << c.input;
}

// For objects, unknown keys are skipped and every key but cwd may be left out. Null is not the
// same as left out: it is fine for details and repoRoot, which are optional, but an error for the
// lists and strings, even those that have a default when absent. At the top level an empty array
// gives no details, while null is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusDecodeTest,
    ::testing::Values(
        DecodeCase{R"({})", "none"},
        DecodeCase{R"({"details":null,"status":"trusted"})", "none"},
        DecodeCase{R"([])", "none"},
        DecodeCase{R"(null)", "error: invalid type: null, expected struct WorkspaceTrustStatusResponse"},
        DecodeCase{R"("x")", "error: invalid type: string \"x\", expected struct WorkspaceTrustStatusResponse"},
        DecodeCase{R"({"details":{"cwd":"/p"}})",
                   "/p repo=- files=[] repoFiles=[] untrusted=0 settings= decisions=[]"},
        DecodeCase{R"({"details":{"cwd":"/p","repoRoot":null,"extra":{"any":[1]},"x":null}})",
                   "/p repo=- files=[] repoFiles=[] untrusted=0 settings= decisions=[]"},
        DecodeCase{R"({"details":{"cwd":"/p","repoRoot":"/r","detectedFiles":["A.md"],"repoDetectedFiles":["B"],)"
                   R"("repoExplicitlyUntrusted":true,"settingsPath":"/s.toml","availableDecisions":["trust_repo"]}})",
                   "/p repo=/r files=[A.md] repoFiles=[B] untrusted=1 settings=/s.toml decisions=[trust_repo]"},
        DecodeCase{R"({"details":["/p","/r",["A"]]})",
                   "/p repo=/r files=[A] repoFiles=[] untrusted=0 settings= decisions=[]"},
        DecodeCase{R"({"details":[]})",
                   "error: invalid length 0, expected struct WorkspaceTrustDetails with 7 elements"},
        DecodeCase{R"({"details":["/p",null,[],[],false,"",[],"eighth"]})",
                   "error: invalid length 8, expected fewer elements in array"},
        DecodeCase{R"({"details":{"repoRoot":"/r"}})", "error: missing field `cwd`"},
        DecodeCase{R"({"details":{"cwd":"/p","detectedFiles":null}})",
                   "error: invalid type: null, expected a sequence"},
        DecodeCase{R"({"details":{"cwd":null}})", "error: invalid type: null, expected a string"},
        DecodeCase{R"({"details":{"cwd":"/p","repoExplicitlyUntrusted":"yes"}})",
                   "error: invalid type: string \"yes\", expected a boolean"},
        DecodeCase{R"({"details":{"cwd":"/p","settingsPath":null}})", "error: invalid type: null, expected a string"},
        DecodeCase{R"({"details":7})", "error: invalid type: integer `7`, expected struct WorkspaceTrustDetails"}));

// The compact text is compared, not the parsed value, so a changed key order or a dropped null
// fails the test. An absent value has to be written as null instead of leaving out its key.
TEST(TrustParams, EveryKeyWrittenInOrderWithNullsForAbsentValues) {
    EXPECT_EQ(json::to_compact(encode(WorkspaceTrustStatusParams{})), R"({"cwd":null})");
    EXPECT_EQ(json::to_compact(encode(WorkspaceTrustStatusParams{"/p"})), R"({"cwd":"/p"})");
    EXPECT_EQ(json::to_compact(encode(WorkspaceTrustDecisionParams{"decline", std::nullopt, std::nullopt})),
              R"({"decision":"decline","cwd":null,"sessionId":null})");
    // The values are given by position: decision, folder, session id. Swapping the last two would
    // still compile, since both are optional strings, but would show up in this text.
    EXPECT_EQ(json::to_compact(encode(WorkspaceTrustDecisionParams{"trust_cwd", "/p", "s-1"})),
              R"({"decision":"trust_cwd","cwd":"/p","sessionId":"s-1"})");
}

}  // namespace
}  // namespace qarv::server::proto_trust
