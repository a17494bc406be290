/*
 * Checks which JSON replies decode into the project records and which are refused. The tests build
 * on one smallest valid open reply: they decode it as it is, change or remove a single member, or
 * reuse its view inside the other reply types. Because the starting reply is known to decode, a
 * refusal can be put down to the one change made.
 */
#include "server/proto_projects.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::server::proto_projects {
namespace {

// Json::parse throws on malformed text, so a typo in a literal stops the test instead of passing
// for a refused decode.
Json parse(const char* text) { return Json::parse(text); }

// The smallest open reply; each case patches one member into it.
Json minimal_open() {
    return parse(R"({"pickerId":"P1","view":{"context":{"repoUrl":"u","repoName":"n"},
                     "state":{"projects":[]},"git":{}}})");
}

TEST(ProjectRecords, AMinimalOpenReplyHasEveryOptionalAbsent) {
    auto r = record::decode<OpenResponse>(minimal_open());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->picker_id, "P1");
    EXPECT_FALSE(r->view.context.saved_link);
    EXPECT_FALSE(r->view.state.next_cursor);
    EXPECT_FALSE(r->view.git.branch);
    EXPECT_FALSE(r->view.git.default_branch);
    EXPECT_FALSE(r->view.saved_project_link_cleared);
    EXPECT_FALSE(r->resolved_project_id);
}

// (pointer to patch, value, decodes, text the error must hold)
struct PatchCase {
    // Counted from the root of the reply. The last key need not exist yet: savedLink is not in the
    // minimal reply and is created by the assignment.
    const char* pointer;
    const char* value;
    bool ok;
    // Looked up with find(), so an empty part accepts whatever message comes back.
    const char* error_part;
};

// Null and absent are different things here. The optional members, such as savedLink and branch,
// take null; savedProjectLinkCleared, repositories and isReadOnly may be left out but not be null.
// Unknown members such as createdAt are ignored, and unlike some other records these have no array
// form.
TEST(ProjectRecords, NullsDefaultsAndRequiredMembers) {
    const PatchCase cases[] = {
        {"/resolvedProjectId", "null", true, ""},
        {"/view/context/savedLink", "null", true, ""},
        {"/view/state/nextCursor", "null", true, ""},
        {"/view/git/branch", "null", true, ""},
        {"/view/git", "null", false, ""},
        {"/view/state/projects", "null", false, ""},
        {"/view/savedProjectLinkCleared", "null", false, ""},
        {"/view/state/projects", R"([{"projectId":"p","name":"n","repositories":null}])", false, ""},
        {"/view/state/projects", R"([{"projectId":"p","name":"n","isReadOnly":null}])", false, ""},
        {"/view/state/projects", R"([{"projectId":7,"name":"n"}])", false, ""},
        {"/view/state/projects", R"([{"projectId":"p"}])", false, "name"},
        {"/view/state/projects", R"([{"projectId":"p","name":"n","createdAt":3}])", true, ""},
        {"/view/state/projects", R"([["p","n"]])", false, ""},
        {"/view/context/savedLink", R"({"repoUrl":"u"})", false, "projectId"},
        {"/view", "[1]", false, ""},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, so that patches do not pile up.
        Json v = minimal_open();
        v[Json::json_pointer(c.pointer)] = Json::parse(c.value);
        auto r = record::decode<OpenResponse>(v);
        EXPECT_EQ(r.has_value(), c.ok) << c.pointer << " = " << c.value;
        if (!r) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
    Json missing = minimal_open();
    // Removing the member is a separate case from setting it to null, and the error has to name
    // what is missing.
    missing["view"].erase("git");
    auto r = record::decode<OpenResponse>(missing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("git"), std::string::npos) << r.error().message;
}

TEST(ProjectRecords, AProjectTakesItsDefaultsAndRepliesNeedTheirMembers) {
    auto p = record::decode<Project>(parse(R"({"projectId":"p","name":"n"})"));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->repositories.empty());
    EXPECT_FALSE(p->is_read_only);

    // Copied out, because the reply it belongs to is a temporary that is gone after this
    // statement.
    const Json view = minimal_open()["view"];
    EXPECT_FALSE(record::decode<ProjectResponse>(Json{{"view", view}, {"project", nullptr}}));
    EXPECT_FALSE(record::decode<RecoverResponse>(Json{{"view", view}}));
    auto recovered = record::decode<RecoverResponse>(Json{{"recovered", true}, {"view", view}});
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(recovered->recovered);
    auto more = record::decode<LoadMoreResponse>(Json{{"view", view}, {"focusOptionId", "action:create"}});
    ASSERT_TRUE(more);
    EXPECT_EQ(more->focus_option_id, "action:create");
}

}  // namespace
}  // namespace qarv::server::proto_projects
