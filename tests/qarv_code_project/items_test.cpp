#include "qarv_code_project/items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qarv::qarv_code_project::items {
namespace {

using server::proto_projects::RemoteProjectLink;
using server::proto_projects::Repository;

Project project(std::string id, std::string name, std::vector<std::string> urls, bool read_only = false) {
    Project p;
    p.project_id = std::move(id);
    p.name = std::move(name);
    for (auto& u : urls) p.repositories.push_back(Repository{std::move(u)});
    p.is_read_only = read_only;
    return p;
}

PickerView view_of(std::vector<Project> projects, std::string repo = "https://code.example.com/Team/App.git") {
    PickerView v;
    v.context.repo_url = std::move(repo);
    v.context.repo_name = "App";
    v.state.projects = std::move(projects);
    return v;
}

// The rows as "label" (headers in brackets) for a compact comparison.
std::vector<std::string> labels(const PickerView& v, std::string_view search) {
    std::vector<std::string> out;
    for (const auto& it : build_project_picker_items(v, search))
        out.push_back(it.selectable() ? it.label(v) : "[" + it.text + "]");
    return out;
}

TEST(ProjectItems, NormalizedUrlsAndLabels) {
    const std::pair<const char*, const char*> normalized[] = {
        {"https://CODE.Example.com/A/B.git?x=1", "code.example.com/a/b"},
        {"git@code.example.com:Team/App.git", "code.example.com/team/app"},
        {"  https://code.example.com/team/app///  ", "code.example.com/team/app"},
        {"ssh://git@code.example.com/team/app", "git@code.example.com/team/app"},
        {"Team/App", "team/app"},
        {"https://Host", "https://host"},
        {"//host/x#frag", "host/x"},
        {"a.git", "a"},
        {".git", ""},
        {"git@code.example.com:", "code.example.com"},
        {"https://code.example.com/\xC3\x9C" "ber/App.GIT", "code.example.com/\xC3\xBC" "ber/app.git"},
    };
    for (const auto& [in, out] : normalized) EXPECT_EQ(normalize_repo_url(in), out) << in;
    const std::pair<const char*, const char*> label_cases[] = {
        {"git@host:team/app.git", "host/team/app"},
        {"ssh://git@host/team/app/", "host/team/app"},
        {"https://code.example.com/Team/App.git", "code.example.com/Team/App"},
        {"https://user:token@host/a.git", "host/a"},
        {"https://a@b@host/x", "host/x"},
        {"git@", "git@"},
        {"https://user:token@host", "https://host"},
    };
    for (const auto& [in, out] : label_cases) EXPECT_EQ(repo_url_label(in), out) << in;
}

TEST(ProjectItems, OnlyThisRepositorysWritableProjectsRankedAndSorted) {
    auto v = view_of({
        project("p1", "beta", {"git@code.example.com:team/app.git"}),
        project("p2", "ro", {"https://code.example.com/team/app"}, true),
        project("p3", "other", {"https://code.example.com/x/y"}),
        project("p4", "multi", {"https://code.example.com/x/y", "https://code.example.com/team/app"}),
        project("p5", "Alpha", {"https://code.example.com/team/app"}),
        project("p6", "alpha", {"https://code.example.com/team/app"}),
        project("p7", "none", {}),
    });
    EXPECT_EQ(labels(v, ""), (std::vector<std::string>{"[Projects]", "Alpha", "alpha", "beta", "multi", "[ ]", "[ ]",
                                                        "[Actions]", "Create new project"}));
    auto rows = build_project_picker_items(v, "");
    EXPECT_EQ(rows[1].option_id(v), "project:p5");
    EXPECT_EQ(rows[4].rank, kRankWorking);
    EXPECT_FALSE(rows[0].option_id(v));

    // The saved link ranks its project first only when it is for this repository.
    v.context.saved_link = RemoteProjectLink{"https://code.example.com/team/app/", "p4"};
    EXPECT_EQ(build_project_picker_items(v, "")[1].rank, kRankLinked);
    EXPECT_EQ(labels(v, "").back(), "Unlink project");
    v.context.saved_link = RemoteProjectLink{"https://code.example.com/x/y", "p4"};
    EXPECT_EQ(build_project_picker_items(v, "")[4].rank, kRankWorking);
}

TEST(ProjectItems, SearchNamesThenUrlsAndTheCreateRow) {
    auto v = view_of({
        project("p1", "My api", {"https://code.example.com/team/app"}),
        project("p2", "Web", {"https://code.example.com/Team/App", "https://code.example.com/API/svc"}),
        project("p3", "Docs", {"https://code.example.com/team/app"}),
    });
    EXPECT_EQ(labels(v, "  API "), (std::vector<std::string>{"[Projects]", "My api", "Web", "[ ]", "[ ]",
                                                             "[Actions]", "Create new project"}));
    auto rows = build_project_picker_items(v, "zzz");
    ASSERT_EQ(rows.size(), 4u);  // no "Projects" header without a project or a cursor
    EXPECT_TRUE(rows[3].recommended);
    EXPECT_EQ(rows[3].text, "zzz");

    v.state.next_cursor = "c1";
    EXPECT_EQ(labels(v, "zzz"), (std::vector<std::string>{"[Projects]", "Load more projects...", "[ ]", "[ ]",
                                                          "[Actions]", "Create new project"}));
    EXPECT_FALSE(build_project_picker_items(v, "zzz").back().recommended);
}

// Names and URLs beyond ASCII are folded in full before they are searched.
TEST(ProjectItems, SearchFoldsTextBeyondAscii) {
    const auto v = view_of({
        project("p1", "Stra\xC3\x9F" "e", {"https://code.example.com/team/app"}),
        project("p2", "Web", {"https://code.example.com/team/app", "https://code.example.com/\xC3\x9C" "BER/x"}),
        project("p3", "Plain", {"git@code.example.com:Team/App.git"}),
    });
    const std::pair<const char*, const char*> rows[] = {
        {"STRASSE", "Stra\xC3\x9F" "e"},
        {"\xC3\xBC" "ber", "Web"},
        {"pLAIN", "Plain"},
    };
    for (const auto& [query, only] : rows) {
        const auto got = labels(v, query);
        ASSERT_GE(got.size(), 2u) << query;
        EXPECT_EQ(got[1], only) << query;
        EXPECT_EQ(got[2], "[ ]") << query;
    }
}

TEST(ProjectItems, SuggestedNames) {
    auto v = view_of({});
    EXPECT_EQ(suggested_project_name(" new-service ", v), "new-service");
    EXPECT_EQ(suggested_project_name("", v), "App");
    v.context.repo_name = " ";
    EXPECT_EQ(suggested_project_name("", v), "app");
    v.context.repo_url = "";
    EXPECT_EQ(suggested_project_name("", v), "qarv-project");
}

}  // namespace
}  // namespace qarv::qarv_code_project::items
