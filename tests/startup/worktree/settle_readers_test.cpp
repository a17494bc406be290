/*
 * Checks the functions that pick a worktree's directory, record and failure text out of
 * notification params, and the texts shown while it is prepared. replace() and patch_params()
 * build session patches whose operations vary in order, type and presence from row to row. Params
 * of the wrong shape are expected to give nullopt, not an exception. The two patch readers differ
 * in which replacement counts: the last one for settle_cwd, the first one for settle_worktree.
 */
#include <gtest/gtest.h>

#include "startup/worktree/worktree_exit.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::worktree_gate {
namespace {

Json replace(const char* path, Json value) { return Json{{"op", "replace"}, {"path", path}, {"value", std::move(value)}}; }
Json patch_params(Json ops) { return Json{{"sessionId", "s"}, {"patch", std::move(ops)}}; }

const Json kRecord = {{"name", "wt"}, {"branch", "b"}, {"path", "/D"}, {"created", true}};

// A directory comes out when the patch ends up with a text cwd and a non-null worktree, in either
// order. In "last worktree decides" the record and "/D" are both present at first, but the closing
// null clears the worktree, so the result is nullopt.
TEST(SettleCwd, NeedsANonNullWorktreeBesideTheDirectory) {
    struct Case {
        const char* what;
        Json params;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"cwd and worktree", patch_params(Json::array({replace("/cwd", "/D"), replace("/worktree", kRecord)})), "/D"},
        {"worktree first", patch_params(Json::array({replace("/worktree", kRecord), replace("/cwd", "/D")})), "/D"},
        {"cwd alone", patch_params(Json::array({replace("/cwd", "/D")})), std::nullopt},
        {"null worktree", patch_params(Json::array({replace("/worktree", nullptr), replace("/cwd", "/D")})),
         std::nullopt},
        {"last worktree decides",
         patch_params(Json::array({replace("/worktree", kRecord), replace("/cwd", "/D"), replace("/worktree", nullptr)})),
         std::nullopt},
        {"a later non-text cwd resets it",
         patch_params(Json::array({replace("/cwd", "/D"), replace("/cwd", 5), replace("/worktree", kRecord)})),
         std::nullopt},
        {"add is not a replacement",
         patch_params(Json::array({Json{{"op", "add"}, {"path", "/cwd"}, {"value", "/D"}}, replace("/worktree", kRecord)})),
         std::nullopt},
        {"no patch", Json{{"sessionId", "s"}}, std::nullopt},
        {"params not an object", Json::array({replace("/cwd", "/D")}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(settle_cwd(c.params), c.expected) << c.what;
}

// A null in first place is final, even with a record after it. An empty object still counts as a
// record, its fields falling back to empty strings and false, whereas a field of the wrong type,
// such as "yes" for created, gives nullopt.
TEST(SettleWorktree, FirstWorktreeReplacementDecides) {
    struct Case {
        const char* what;
        Json params;
        std::optional<worktree::WorktreeInfo> expected;
    };
    const Case cases[] = {
        {"record", patch_params(Json::array({replace("/cwd", "/D"), replace("/worktree", kRecord)})),
         worktree::WorktreeInfo{"wt", "b", "/D", true}},
        {"empty record", patch_params(Json::array({replace("/worktree", Json::object())})),
         worktree::WorktreeInfo{"", "", "", false}},
        {"null first, record second",
         patch_params(Json::array({replace("/worktree", nullptr), replace("/worktree", kRecord)})), std::nullopt},
        {"undecodable", patch_params(Json::array({replace("/worktree", {{"created", "yes"}})})), std::nullopt},
        {"none", patch_params(Json::array({replace("/cwd", "/D")})), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(settle_worktree(c.params), c.expected) << c.what;
}

TEST(FailedMessage, OnlyAFailedWorktreeEntryWithAMessage) {
    // Takes Json instead of strings so that a row can pass a wrong type, such as 3 for the
    // message.
    auto params = [](Json kind, Json status, Json message) {
        return Json{{"entry",
                     {{"type", "effect"},
                      {"detail", {{"kind", std::move(kind)}}},
                      {"state", {{"status", std::move(status)}, {"error", {{"message", std::move(message)}}}}}}}};
    };
    EXPECT_EQ(failed_message(params("worktree", "failed", "not a git repository")), "not a git repository");
    EXPECT_EQ(failed_message(params("worktree", "completed", "x")), std::nullopt);
    EXPECT_EQ(failed_message(params("shell", "failed", "x")), std::nullopt);
    EXPECT_EQ(failed_message(params("worktree", "failed", 3)), std::nullopt);
    // The entry is text where an object is expected, and in the next check the params themselves
    // are text; neither may throw.
    EXPECT_EQ(failed_message(Json{{"entry", "worktree"}}), std::nullopt);
    EXPECT_EQ(failed_message(Json("failed")), std::nullopt);
}

TEST(ProgressLines, TextsAndStyling) {
    server::types::WorktreeInput create = server::types::WorktreeCreate{"feature", "fix-it"};
    server::types::WorktreeInput automatic = server::types::WorktreeAuto{"make it"};
    // The text quotes the second string, "fix-it", not "feature". The automatic form has no name
    // to show yet, and a null input gives no text at all.
    EXPECT_EQ(preparing_text(&create), "Preparing worktree 'fix-it'...");
    EXPECT_EQ(preparing_text(&automatic), "Preparing worktree...");
    EXPECT_EQ(preparing_text(nullptr), std::nullopt);

    // With styling on, the newline follows the reset sequence, so the style does not run into the
    // next line. With it off, the style is ignored and the text's own leading newline stays.
    EXPECT_EQ(worktree_exit::styled_line(worktree_exit::kDim, "Using worktree: /w", true),
              "\x1b[2mUsing worktree: /w\x1b[0m\n");
    EXPECT_EQ(worktree_exit::styled_line(worktree_exit::kDim, "\nBye!", false), "\nBye!\n");
}

}  // namespace
}  // namespace qarv::worktree_gate
