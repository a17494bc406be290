// The remote-project picker end to end: the real qarv on a pseudo-terminal
// against qarv-replay, which answers every "qarvCode/projects/*" request and
// records what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The view of every open: Ro is read-only and Other belongs to another
// repository, so neither is listed; one more page can be loaded.
Json picker_view(bool with_gamma) {
    const Json app_repo = {{"repoUrl", "https://code.example.com/Team/App.git"}};
    // Alpha's URL differs from the working repository's in letter case, the missing ".git" and a
    // trailing slash, yet it has to count as the same one. It is Alpha's sole repository, hence
    // "Exact match found". In "beta two" the working repository is the second of two, hence
    // "Working repository found".
    Json projects = Json::array({
        {{"projectId", "p1"}, {"name", "Alpha"}, {"repositories", {{{"repoUrl", "https://CODE.example.com/team/app/"}}}}},
        {{"projectId", "p2"}, {"name", "Ro"}, {"repositories", {app_repo}}, {"isReadOnly", true}},
        {{"projectId", "p3"}, {"name", "Other"}, {"repositories", {{{"repoUrl", "https://code.example.com/x/y"}}}}},
        {{"projectId", "p4"},
         {"name", "beta two"},
         {"repositories", {{{"repoUrl", "https://code.example.com/x/y"}}, app_repo}}},
    });
    Json state = {{"projects", projects}};
    // The flag picks the state before or after "Load more". Without Gamma, the cursor "c1" says
    // that another page exists and brings up the "Load more projects..." row; with Gamma there is
    // no cursor.
    if (with_gamma) {
        state["projects"].push_back({{"projectId", "p5"}, {"name", "Gamma"}, {"repositories", {app_repo}}});
    } else {
        state["nextCursor"] = "c1";
    }
    // The create form takes its defaults from here: repoName "App" becomes the project name and
    // "feature-x" the default branch.
    return {{"context", {{"repoUrl", "https://code.example.com/Team/App.git"}, {"repoName", "App"}}},
            {"state", state},
            {"git", {{"branch", "feature-x"}}}};
}

std::string picker_fixture() {
    // The pickerId "P1" given in this reply is what the later requests of the picker have to carry
    // back.
    const Json open = {{"result", {{"pickerId", "P1"}, {"view", picker_view(false)}}}};
    // A copy of the normal reply held back for 1500 ms, which leaves time to press Esc while the
    // open is unanswered.
    Json slow = open;
    slow["delayMs"] = 1500;
    // Select and create answer in the same shape: the full view plus the project concerned. The
    // name is the one shown in the "Linked this repository" line.
    auto project = [](const char* id, const char* name) {
        return Json{{"result", {{"view", picker_view(true)}, {"project", {{"projectId", id}, {"name", name}}}}}};
    };
    // `rule` is taken by value, so update() adds the reply's keys to a copy. Method and match
    // survive because the replies passed in hold just "result".
    auto with = [](Json rule, const Json& reply) {
        rule.update(reply);
        return rule;
    };
    // The four entries of the open sequence serve the test's four open_picker calls in order, so
    // the slow one falls to step 6. A new open in the test needs a new entry here. The select
    // rules are told apart by projectId: p5 and p9 succeed and p1 is refused.
    Json replies = Json::array({
        {{"method", "qarvCode/projects/open"}, {"sequence", {open, open, open, slow}}},
        {{"method", "qarvCode/projects/loadMore"},
         {"result", {{"view", picker_view(true)}, {"focusOptionId", "project:p5"}}}},
        with({{"method", "qarvCode/projects/select"}, {"match", {{"/projectId", "p5"}}}}, project("p5", "Gamma")),
        with({{"method", "qarvCode/projects/select"}, {"match", {{"/projectId", "p9"}}}}, project("p9", "svc")),
        {{"method", "qarvCode/projects/select"},
         {"match", {{"/projectId", "p1"}}},
         {"error", {{"code", -32000}, {"message", "project gone"}}}},
        with({{"method", "qarvCode/projects/create"}}, project("p9", "svc")),
        {{"method", "qarvCode/projects/cancel"}, {"result", Json::object()}},
    });
    return Json{{"version", 1}, {"agent", {{"sessionId", "S"}}}, {"replies", replies}}.dump();
}

// Owns one session and gives the test short ways to count requests and search the screen. Counts
// and indexes run from the start of the session, so the second open is number 2 even though the
// first picker has long been closed.
class PickerRun {
public:
    PickerRun() : session_({.fixture = picker_fixture(), .cols = 110, .rows = 40}), screen_(session_.screen()) {}

    qarv::test::PtyScreen& screen() { return screen_; }
    std::vector<Json> sent(const std::string& method) const { return session_.sent_params(method); }
    bool wait_sent(const std::string& method, std::size_t count) { return session_.wait_sent(method, count, 15s); }
    // An index past the end gives a readable text and no out-of-range access, so a missing request
    // shows up as a failed comparison.
    std::string dump(const std::string& method, std::size_t i) const {
        auto all = sent(method);
        return i < all.size() ? all[i].dump() : "(not sent)";
    }
    // Types the command; an Enter the completion popup takes is sent again.
    void open_picker(std::size_t nth) {
        screen_.send("/remote-project");
        // Gives the completion popup time to react to the typed command before Enter arrives.
        screen_.pump(300ms);
        screen_.send("\r");
        // The second Enter goes out only if the request is still missing after 3 seconds. Sent
        // without that check, it could land in the open picker and select the first project.
        if (!screen_.wait_until([&] { return sent("qarvCode/projects/open").size() >= nth; }, 3s)) screen_.send("\r");
        // The fatal assertion is possible here because the helper returns void. A failure ends
        // this helper and not the calling test.
        ASSERT_TRUE(wait_sent("qarvCode/projects/open", nth)) << screen_.screen_text();
    }
    bool shows(std::string_view text) const { return screen_.screen_text().find(text) != std::string::npos; }
    // The row holding `text` and its column, or (-1, -1).
    std::pair<int, int> where(std::string_view text) const {
        for (int r = 0; r < screen_.rows(); ++r) {
            const auto row = screen_.row_text(r);
            // The column is a byte offset into the row's text. It equals a screen column as long
            // as what stands before it on the row is one byte and one cell per character.
            if (auto c = row.find(text); c != std::string::npos) return {r, static_cast<int>(c)};
        }
        return {-1, -1};
    }

private:
    // Members are initialised in this order: `screen_` refers into `session_`, so the session has
    // to come first.
    qarv::test::QarvSession session_;
    qarv::test::PtyScreen& screen_;
};

TEST(ProjectPickerE2e, LinkLoadMoreCreateFailAndCancel) {
    PickerRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read", 1)) << screen.screen_text();

    // 1. The list of this repository's writable projects.
    run.open_picker(1);
    EXPECT_EQ(run.dump("qarvCode/projects/open", 0), R"({"sessionId":"S","purpose":"configure","prompt":null})");
    // A frame can be read while it is still arriving: wait for all of it.
    const auto list_texts = {"Search projects:", "Qarv Code project", "Repository: code.example.com/Team/App",
                             "Load more projects...", "↑↓/jk Navigate  Enter Select  / Search  Esc Cancel"};
    // The result is not checked here; after a timeout the loop below names each text that is
    // missing.
    screen.wait_until([&] { return std::all_of(list_texts.begin(), list_texts.end(), [&](auto t) { return run.shows(t); }); });
    for (const char* text : list_texts) EXPECT_TRUE(run.shows(text)) << text << "\n" << screen.screen_text();
    const std::string text = screen.screen_text();
    // A label that is not on the screen gives an empty string, so the find() calls below miss and
    // the expectation fails, with no read of row -1.
    auto row_with = [&](const char* label) {
        const auto [r, c] = run.where(label);
        return r < 0 ? std::string() : screen.row_text(r);
    };
    EXPECT_NE(row_with("Alpha").find("1 repo"), std::string::npos) << text;
    EXPECT_NE(row_with("Alpha").find("Exact match found"), std::string::npos) << text;
    EXPECT_NE(row_with("beta two").find("2 repos"), std::string::npos) << text;
    EXPECT_NE(row_with("beta two").find("Working repository found"), std::string::npos) << text;
    EXPECT_NE(row_with("Create new project").find("repo-linked project"), std::string::npos) << text;
    // The spaces keep the short name from matching inside another word.
    EXPECT_FALSE(run.shows(" Ro ")) << text;
    EXPECT_FALSE(run.shows("Other")) << text;

    // 2. A search hides Alpha; emptied again, Down goes to "Load more".
    screen.send("beta");
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Alpha"); })) << screen.screen_text();
    EXPECT_TRUE(run.shows("beta two"));
    // Four DEL bytes, one for each letter of "beta". Alpha coming back shows that the filter is
    // empty again.
    screen.send("\x7f\x7f\x7f\x7f");
    ASSERT_TRUE(screen.wait_for_text("Alpha")) << screen.screen_text();
    screen.send("\x1b[B");
    screen.pump(200ms);
    screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/loadMore", 1)) << screen.screen_text();
    // The request names the picker alone; the cursor "c1" from the view is not sent along.
    EXPECT_EQ(run.dump("qarvCode/projects/loadMore", 0), R"({"sessionId":"S","pickerId":"P1"})");
    ASSERT_TRUE(screen.wait_for_text("Gamma")) << screen.screen_text();

    // 3. The new project has the focus: Enter links it.
    screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/select", 1)) << screen.screen_text();
    // No arrow key was sent after the page was loaded, so p5 shows that the focus came from the
    // reply's focusOptionId "project:p5".
    EXPECT_EQ(run.dump("qarvCode/projects/select", 0), R"({"sessionId":"S","pickerId":"P1","projectId":"p5"})");
    ASSERT_TRUE(screen.wait_for_text("Linked this repository to Qarv Code project Gamma.")) << screen.screen_text();
    EXPECT_FALSE(run.shows("Search projects:"));
    const auto [gr, gc] = run.where("project Gamma.");
    ASSERT_GE(gr, 0);
    // "project " is 8 characters long, so gc + 8 is the G of Gamma, while gc is the p of
    // "project", which must stay plain.
    EXPECT_TRUE(screen.cell(gr, gc + 8).bold) << "Gamma is bold";
    EXPECT_FALSE(screen.cell(gr, gc).bold);

    // 4. The create form, then the created project is selected.
    run.open_picker(2);
    ASSERT_TRUE(screen.wait_for_text("Search projects:")) << screen.screen_text();
    // Tab and then End (ESC [ F) bring the focus to the create row, and the pause lets both take
    // effect before Enter opens the form.
    screen.send("\t");
    screen.send("\x1b[F");
    screen.pump(200ms);
    screen.send("\r");
    const auto form_texts = {"Create Qarv Code Web project", "Project name:   App", "Default branch: feature-x",
                             "Enter Create  Esc Back"};
    screen.wait_until([&] { return std::all_of(form_texts.begin(), form_texts.end(), [&](auto t) { return run.shows(t); }); });
    for (const char* form : form_texts) EXPECT_TRUE(run.shows(form)) << form << "\n" << screen.screen_text();
    // The typed name takes the place of the offered one: the row must read "svc" and not "Appsvc".
    screen.send("svc");
    ASSERT_TRUE(screen.wait_for_text("Project name:   svc")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/create", 1)) << screen.screen_text();
    EXPECT_EQ(run.dump("qarvCode/projects/create", 0),
              R"({"sessionId":"S","pickerId":"P1","name":"svc","defaultBranch":"feature-x"})");
    // No key is pressed between the create and this select: p9, the id from the create reply, is
    // linked by itself. The count is 2 because step 3 sent the first select.
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/select", 2)) << screen.screen_text();
    EXPECT_EQ(run.dump("qarvCode/projects/select", 1), R"({"sessionId":"S","pickerId":"P1","projectId":"p9"})");
    ASSERT_TRUE(screen.wait_for_text("Linked this repository to Qarv Code project svc.")) << screen.screen_text();

    // 5. A failed select keeps the picker; Esc then closes it.
    run.open_picker(3);
    ASSERT_TRUE(screen.wait_for_text("Search projects:")) << screen.screen_text();
    // Enter straight after opening takes the first row, Alpha, whose id p1 the fixture refuses.
    screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/select", 3)) << screen.screen_text();
    EXPECT_EQ(run.dump("qarvCode/projects/select", 2), R"({"sessionId":"S","pickerId":"P1","projectId":"p1"})");
    ASSERT_TRUE(screen.wait_for_text("project gone")) << screen.screen_text();
    EXPECT_TRUE(run.shows("Search projects:"));
    screen.send("\x1b");
    // Closing the picker has to tell the server too, so the cancel request is checked before the
    // list's disappearance.
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/cancel", 1)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Search projects:"); })) << screen.screen_text();

    // 6. Esc while the open is still in flight: the reply's list is shown and
    // at once cancelled (too briefly to be sure a frame shows it), then closed.
    run.open_picker(4);
    // open_picker returns once the request is recorded, and its reply takes 1500 ms, so Esc after
    // 100 ms still falls inside the delay.
    screen.pump(100ms);
    screen.send("\x1b");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/cancel", 2)) << screen.screen_text();
    // The cancel needs the pickerId, which arrives with the open's reply, so an Esc pressed
    // earlier has to be remembered until then.
    EXPECT_EQ(run.dump("qarvCode/projects/cancel", 1), R"({"sessionId":"S","pickerId":"P1"})");
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Search projects:"); })) << screen.screen_text();
    // Backing out of the picker must not be taken for removing the project link.
    EXPECT_FALSE(run.shows("Remote Qarv Code project link cleared."));
}

}  // namespace
