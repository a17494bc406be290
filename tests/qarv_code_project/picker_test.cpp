// The picker's requests and the application of their replies, over a
// recording connection: what is sent, what the state becomes, which messages
// the transcript gets, and that no task is left counted.
#include "qarv_code_project/qarv_code_project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "event_loop/helpers.hpp"
#include "qarv_code_project/input.hpp"
#include "qarv_code_project/teleport.hpp"
#include "event_loop/view.hpp"

namespace qarv::qarv_code_project {
namespace {

using commands::testing::Fakes;
using server::json::Json;

// Builds the view part of a reply with projects p1 to pN, all linked to one repository. With
// cursor set the state also carries nextCursor, which is what gives the list its action:load_more
// row; without it that row is absent.
Json view_json(int projects = 1, bool cursor = false) {
    Json list = Json::array();
    for (int i = 1; i <= projects; ++i)
        list.push_back({{"projectId", "p" + std::to_string(i)},
                        {"name", "Proj " + std::to_string(i)},
                        {"repositories", Json::array({{{"repoUrl", "https://code.example.com/team/app"}}})}});
    Json state{{"projects", list}};
    if (cursor) state["nextCursor"] = "c1";
    return {{"context", {{"repoUrl", "https://code.example.com/team/app.git"}, {"repoName", "app"}}},
            {"state", state},
            {"git", {{"branch", "feature-x"}}}};
}

// Every open reply names the same picker id, P1. Tests that need a reply of another picker
// therefore use a different id, such as P0.
Json open_json(int projects = 1, bool cursor = false) { return {{"pickerId", "P1"}, {"view", view_json(projects, cursor)}}; }

// Shape shared by the replies to create and select: the refreshed view plus the one project
// concerned.
Json project_json(const char* id, const char* name) {
    return {{"view", view_json()}, {"project", {{"projectId", id}, {"name", name}}}};
}

// Drives the picker by hand: a test starts a request, then delivers its reply with answer() or
// refuse(), which also applies it. Nothing changes in the state between those two steps, so a test
// can act while the request is still busy.
struct Picker : Fakes {
    // A live reference into the app, so tests can both inspect the state and set fields such as
    // selection directly. Copy it where a snapshot is needed.
    State& s() { return app.project_picker; }
    // Applies every delivered reply, as the event loop does.
    void apply() {
        // The events are taken once, before the loop. A follow-up request started while one is
        // applied gets its own reply through a later answer().
        for (auto& ev : take_events()) event_loop::helpers::apply_command(app, *client, std::move(ev));
        // Calling sent() here loses nothing for the tests: they still read sent().back() and
        // sent().size() after an apply().
        sent();
    }
    void answer(const std::string& method, Json result) {
        reply(method, std::move(result));
        apply();
    }
    // The error code is the same for all refusals; the tests look only at the message, which is
    // what ends up in the transcript.
    void refuse(const std::string& method, const std::string& message) {
        fail(method, -32000, message);
        apply();
    }
    // The ASSERT needs a void function, and on failure it leaves only this helper, so the calling
    // test still runs on.
    void open_shown(int projects = 1, bool cursor = false) {
        open(app, *client);
        answer("qarvCode/projects/open", open_json(projects, cursor));
        ASSERT_TRUE(s().shown);
    }
    std::size_t in_flight() const { return app.in_flight.count(); }
    // Joins method and parameters into one line per request, so a single comparison checks the
    // order, the number and the content of everything sent.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(r.method + " " + r.params.dump());
        return out;
    }
    // Needs at least one transcript entry: on an empty transcript size() - 1 would wrap around to
    // a huge index.
    std::string last_text() { return text_at(app.view->transcript.entries().size() - 1); }
    std::string last_role() { return roles().back(); }
};

TEST(ProjectRequests, ParamsOfEveryOperation) {
    const std::pair<request::Operation, const char*> cases[] = {
        {request::Open{}, R"({"sessionId":"S","purpose":"configure","prompt":null})"},
        {request::LoadMore{}, R"({"sessionId":"S","pickerId":"P"})"},
        {request::Select{"p1"}, R"({"sessionId":"S","pickerId":"P","projectId":"p1"})"},
        {request::Create{"svc", ""}, R"({"sessionId":"S","pickerId":"P","name":"svc","defaultBranch":""})"},
        {request::Unlink{}, R"({"sessionId":"S","pickerId":"P"})"},
        {request::Cancel{}, R"({"sessionId":"S","pickerId":"P"})"},
    };
    // The picker id P is handed in for Open too, yet its expected text has none, since the id only
    // comes with the reply to the open. Comparing the dump also fixes the order of the keys.
    for (const auto& [op, bytes] : cases) EXPECT_EQ(request::params(op, "S", "P", false, std::nullopt).dump(), bytes);
    // An empty prompt stays an empty string, while a missing one in the table above is sent as
    // null. The flag before it switches the purpose from configure to teleport.
    EXPECT_EQ(request::params(request::Open{}, "S", "P", true, std::string()).dump(),
              R"({"sessionId":"S","purpose":"teleport","prompt":""})");
    // The prefix qarvCode/projects/ has 18 characters. With open that makes 22, with loadMore 26,
    // and with select, create, unlink or cancel 24.
    for (std::size_t i = 0; i < request::kMethods.size(); ++i)
        EXPECT_EQ(request::kMethods[i].size(), std::vector<std::size_t>({22, 26, 24, 24, 24, 24})[i]);
}

TEST(ProjectRequests, StartGuardsAndLoadingLabels) {
    {
        Picker f;
        // Without a session id the request must be given up before busy is set, because no reply
        // would ever come to clear it.
        f.app.session.id.reset();
        open(f.app, *f.client);
        EXPECT_TRUE(f.sent().empty());
        EXPECT_FALSE(f.s().busy);
        EXPECT_FALSE(f.app.view->command_loading);
    }
    {
        // Without a runtime nothing is started, and the picker is not left busy.
        Picker f;
        f.app.executor = {};
        open(f.app, *f.client);
        EXPECT_FALSE(f.s().busy);
        EXPECT_FALSE(f.app.view->command_loading);
        EXPECT_EQ(f.in_flight(), 0u);
        // The same picker opens once an executor is there, which shows that the refused attempt
        // left no state behind to block it.
        f.app.executor = f.io.get_executor();
        open(f.app, *f.client);
        EXPECT_EQ(f.sent().size(), 1u);
    }
    {
        Picker f;
        open(f.app, *f.client);
        EXPECT_EQ(f.app.view->loading.label(), "Loading Qarv Code projects");
        EXPECT_TRUE(f.s().busy);
        open(f.app, *f.client);  // busy: nothing more
        request::start(f.app, *f.client, request::Cancel{});
        // One line in the list proves that both the second open and the cancel were swallowed
        // while the first request was busy.
        EXPECT_EQ(f.lines(), std::vector<std::string>{
                                 R"(qarvCode/projects/open {"sessionId":"s-1","purpose":"configure","prompt":null})"});
        f.answer("qarvCode/projects/open", open_json());
        EXPECT_EQ(f.in_flight(), 0u);
        // A select shows no label; a load-more after the session changed closes the picker.
        f.app.view->loading.set_label("before");
        // The label was set to a marker just before, so finding it unchanged shows that select
        // leaves the label alone rather than setting an equal one.
        request::start(f.app, *f.client, request::Select{"p1"});
        EXPECT_EQ(f.app.view->loading.label(), "before");
        f.answer("qarvCode/projects/select", project_json("p1", "Proj 1"));
        // The finished select closed the picker, so it has to be opened again before the session
        // can change under it.
        f.open_shown();
        f.app.session.id = "s-2";
        request::start(f.app, *f.client, request::LoadMore{});
        EXPECT_EQ(f.s(), State{});
        // The last request is still the open from open_shown(), so the load-more never went out.
        // The default state on the line above also means that busy was not left set.
        EXPECT_EQ(f.sent().back().method, "qarvCode/projects/open");
        EXPECT_EQ(f.in_flight(), 0u);
    }
}

TEST(ProjectRequests, ReplyFailures) {
    Json limit = open_json(0);
    // A reference into limit, so each push_back below grows the document that is passed to
    // response().
    Json& projects = limit["view"]["state"]["projects"];
    for (int i = 0; i < 10000; ++i) projects.push_back({{"projectId", "x"}, {"name", "x"}});
    // Exactly 10000 projects are accepted and 10001 are refused. The entries carry no repositories
    // and all share one id, so neither a missing list nor a duplicate id is an error here.
    EXPECT_TRUE(request::response(request::Open{}, limit));
    projects.push_back({{"projectId", "x"}, {"name", "x"}});
    auto over = request::response(request::Open{}, limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Project list exceeds the 10000 project limit.");
    auto null_project = request::response(request::Select{"p"}, Json{{"view", view_json()}, {"project", nullptr}});
    ASSERT_FALSE(null_project);
    // rfind with position 0 tests for a prefix, finding the text only at the very start. The
    // detail after the colon is left open.
    EXPECT_EQ(null_project.error().rfind("Invalid project response: ", 0), 0u) << null_project.error();
    // Unlink and cancel succeed whatever the result holds; null and a plain string stand in for
    // unexpected shapes.
    EXPECT_TRUE(std::holds_alternative<event::Unlinked>(*request::response(request::Unlink{}, nullptr)));
    EXPECT_TRUE(std::holds_alternative<event::Cancelled>(*request::response(request::Cancel{}, "x")));

    Picker f;
    f.open_shown();
    request::start(f.app, *f.client, request::Cancel{});
    f.refuse("qarvCode/projects/cancel", "nope");  // a failed cancel closes first, then tells
    // The picker is reset even though the cancel was refused, so an error from the server cannot
    // keep the user in it.
    EXPECT_EQ(f.s(), State{});
    EXPECT_EQ(f.last_role(), "command_error");
    EXPECT_EQ(f.last_text(), "nope");
    f.open_shown();
    f.s().selection = 1;
    select(f.app, *f.client);
    f.refuse("qarvCode/projects/select", "project gone");  // the message alone, picker kept
    EXPECT_EQ(f.last_text(), "project gone");
    EXPECT_TRUE(f.s().shown);
    // Selection kept and busy cleared: the user can choose again straight away after a refused
    // select.
    EXPECT_EQ(f.s().selection, 1u);
    EXPECT_FALSE(f.s().busy);
    EXPECT_EQ(f.in_flight(), 0u);
}

TEST(ProjectEvents, ConfigureRoadLinkCreateUnlink) {
    Picker f;
    f.open_shown(1, true);
    EXPECT_TRUE(f.s().search_focused);
    // Row 0 is a header that cannot be selected, so the first project sits at index 1.
    EXPECT_EQ(f.s().selection, 1u);  // the first selectable row
    // Load more keeps the selected row, or takes the focus the reply names.
    f.s().navigate(true);
    ASSERT_EQ(f.s().selected_option_id(), "action:load_more");
    select(f.app, *f.client);
    EXPECT_EQ(f.app.view->loading.label(), "Loading more projects");
    // This view has three projects but no nextCursor, so the load-more row that was selected is
    // gone from the new list and the selection falls back to project:p1.
    Json more{{"view", view_json(3)}};
    f.answer("qarvCode/projects/loadMore", more);
    EXPECT_EQ(f.s().selected_option_id(), "project:p1");
    // Started directly, because the list no longer has a load-more row to select.
    request::start(f.app, *f.client, request::LoadMore{});
    more["focusOptionId"] = "action:create";
    f.answer("qarvCode/projects/loadMore", more);
    EXPECT_EQ(f.s().selected_option_id(), "action:create");

    // Create: the form, then the created project is selected by a second request.
    select(f.app, *f.client);
    // Choosing the create row only opens the form. Its fields are prefilled from the view: the
    // name from repoName and the branch from the git branch.
    ASSERT_TRUE(f.s().create);
    EXPECT_EQ(f.s().create->name.text, "app");
    EXPECT_EQ(f.s().create->branch.text, "feature-x");
    request::start(f.app, *f.client, request::Create{"svc", "main"});
    EXPECT_EQ(f.app.view->loading.label(), "Creating project");
    f.answer("qarvCode/projects/create", project_json("p9", "svc"));
    // The create reply alone does not link anything. Applying it sends a select for the new id p9,
    // with the picker id of the open picker.
    EXPECT_EQ(f.sent().back().params.dump(), R"({"sessionId":"s-1","pickerId":"P1","projectId":"p9"})");
    // The form stays up until the select has been answered, since the operation is not finished
    // before that.
    EXPECT_TRUE(f.s().create);
    f.answer("qarvCode/projects/select", project_json("p9", "[x](http://e)"));
    EXPECT_EQ(f.s(), State{});
    EXPECT_EQ(f.last_role(), "command_result");
    // The name comes from the select reply, not from the earlier create reply, which said svc.
    // Brackets and colon are escaped so that a project name cannot turn into a link in the
    // rendered message.
    EXPECT_EQ(f.last_text(), R"(Linked this repository to Qarv Code project **\[x\](http\://e)**.)");

    f.open_shown();
    request::start(f.app, *f.client, request::Unlink{});
    f.answer("qarvCode/projects/unlink", nullptr);
    EXPECT_EQ(f.last_text(), "Remote Qarv Code project link cleared.");
    EXPECT_EQ(f.s(), State{});
    EXPECT_EQ(f.in_flight(), 0u);
}

TEST(ProjectEvents, EscWhileBusyIsCarriedOutAfterTheReply) {
    const tui::KeyEvent esc{tui::KeyCode::of(tui::KeyCode::Type::Esc)};
    {  // during the open: the list shows, then a cancel follows; its reply closes silently
        Picker f;
        open(f.app, *f.client);
        // Only one request may run at a time, so Esc cannot send a cancel now. It sets
        // cancel_pending, and the reply handler decides what that means for the operation that
        // just ended.
        input::handle_key(f.app, *f.client, esc);
        EXPECT_TRUE(f.s().cancel_pending);
        f.answer("qarvCode/projects/open", open_json());
        EXPECT_TRUE(f.s().shown);
        EXPECT_EQ(f.sent().back().method, "qarvCode/projects/cancel");
        // Counted before the reply, to show that a successful cancel adds no entry; a refused one
        // adds an error message.
        const std::size_t entries = f.app.view->transcript.entries().size();
        f.answer("qarvCode/projects/cancel", Json::object());
        EXPECT_EQ(f.s(), State{});
        EXPECT_EQ(f.app.view->transcript.entries().size(), entries);
        EXPECT_EQ(f.in_flight(), 0u);
    }
    {  // during a create that fails: the form closes, nothing more is sent
        Picker f;
        f.open_shown();
        // Puts the form up directly with known texts, without going through the create row and its
        // prefilled values.
        f.s().create = Create{Field::make("a"), Field::make("b"), false};
        request::start(f.app, *f.client, request::Create{"a", "b"});
        input::handle_key(f.app, *f.client, esc);
        // Esc does not close the form at once; that waits for the reply to the running create.
        EXPECT_TRUE(f.s().create);
        // Taken after the create went out, so an equal count later means that the failure
        // triggered no cancel. Here Esc only leaves the form, not the picker.
        const std::size_t sent = f.sent().size();
        f.refuse("qarvCode/projects/create", "boom");
        EXPECT_FALSE(f.s().create);
        EXPECT_TRUE(f.s().shown);
        EXPECT_EQ(f.sent().size(), sent);
        // during a create that succeeds: the list shows the new view, nothing is linked
        f.s().create = Create{Field::make("a"), Field::make("b"), false};
        request::start(f.app, *f.client, request::Create{"a", "b"});
        input::handle_key(f.app, *f.client, esc);
        f.answer("qarvCode/projects/create", project_json("p9", "a"));
        EXPECT_FALSE(f.s().create);
        // The create is still the last request: the select that normally follows it was suppressed
        // by the Esc, so the new project exists but the repository is not linked to it.
        EXPECT_EQ(f.sent().back().method, "qarvCode/projects/create");
        // during a failed select: the cancel is sent
        f.s().selection = 1;
        select(f.app, *f.client);
        input::handle_key(f.app, *f.client, esc);
        f.refuse("qarvCode/projects/select", "gone");
        // Unlike with the create form, Esc during a select is meant for the whole picker, so the
        // cancel goes out even though the select failed.
        EXPECT_EQ(f.sent().back().method, "qarvCode/projects/cancel");
        f.answer("qarvCode/projects/cancel", Json::object());
        EXPECT_EQ(f.in_flight(), 0u);
    }
}

// What the teleport was asked to go on with: picker id, project id, prompt.
struct TeleportBegun {
    std::string picker_id, project_id;
    std::optional<std::string> prompt;
};
// Filled by record_teleport, a plain function with no object of its own to write to, hence the
// namespace scope. It outlives a single test, so a test using it has to clear it first.
std::vector<TeleportBegun> teleports_begun;

void record_teleport(app::App&, server::process::Client&, std::string picker_id, std::string project_id,
                     std::optional<std::string> prompt) {
    teleports_begun.push_back({std::move(picker_id), std::move(project_id), std::move(prompt)});
}

TEST(ProjectEvents, TeleportPickerAndStaleReplies) {
    // Needed because the vector keeps its entries when the tests are repeated within one process,
    // and the checks below rely on exact counts.
    teleports_begun.clear();
    {  // a resolved project goes straight on; the list never shows
        Picker f;
        teleport::open(f.app, *f.client, "fix it", &record_teleport);
        EXPECT_EQ(f.sent().back().params.dump(), R"({"sessionId":"s-1","purpose":"teleport","prompt":"fix it"})");
        Json r = open_json();
        // The server has already found the project, so the reply is handed straight to the
        // teleport callback and the picker is reset without a choice by the user.
        r["resolvedProjectId"] = "p1";
        f.answer("qarvCode/projects/open", r);
        EXPECT_EQ(f.s(), State{});
        ASSERT_EQ(teleports_begun.size(), 1u) << "the teleport goes on with the resolved project";
        EXPECT_EQ(teleports_begun[0].picker_id, "P1");
        EXPECT_EQ(teleports_begun[0].project_id, "p1");
        // The prompt is not part of the reply; it has to be kept from teleport::open until the
        // callback is called.
        EXPECT_EQ(teleports_begun[0].prompt, "fix it");
        EXPECT_EQ(f.in_flight(), 0u);
    }
    {  // a cleared link is told before the list; a select after Esc cancels instead
        Picker f;
        teleport::open(f.app, *f.client, std::nullopt, &record_teleport);
        Json r = open_json();
        // The flag belongs to the view, not to the top level of the reply. It leads to a message
        // only for a teleport picker; the configure case below stays silent.
        r["view"]["savedProjectLinkCleared"] = true;
        f.answer("qarvCode/projects/open", r);
        EXPECT_TRUE(f.s().shown);
        EXPECT_EQ(f.last_text().rfind("The saved Qarv Code project link points to a different repository remote.", 0),
                  0u);
        f.s().selection = 1;
        select(f.app, *f.client);
        input::handle_key(f.app, *f.client, tui::KeyEvent{tui::KeyCode::of(tui::KeyCode::Type::Esc)});
        f.answer("qarvCode/projects/select", project_json("p1", "Proj 1"));
        // The select itself succeeded, but the pending Esc wins: the picker is cancelled on the
        // server and the callback is not called.
        EXPECT_EQ(f.sent().back().method, "qarvCode/projects/cancel");
        f.answer("qarvCode/projects/cancel", Json::object());
        EXPECT_EQ(f.s(), State{});
        // The one entry is from the first block, as the vector is not cleared in between.
        EXPECT_EQ(teleports_begun.size(), 1u) << "a cancelled teleport picker goes on with nothing";
    }
    {  // the same flag on a configure picker says nothing
        Picker f;
        open(f.app, *f.client);
        Json r = open_json();
        r["view"]["savedProjectLinkCleared"] = true;
        f.answer("qarvCode/projects/open", r);
        EXPECT_TRUE(f.app.view->transcript.entries().empty());
    }
    {  // a late reply of an earlier picker, and one for another session
        Picker f;
        f.open_shown();
        // A copy, not a reference, so that the comparisons below see any change.
        const State before = f.s();
        // The picker shown is P1 in session s-1. A reply counts only if both match: first the
        // picker id differs, then the session. A Cancelled that was let through would close the
        // picker.
        apply_event(f.app, *f.client, Reply{event::Cancelled{}, "s-1", "P0"});
        EXPECT_EQ(f.s(), before);
        apply_event(f.app, *f.client, Reply{event::Cancelled{}, "s-0", "P1"});
        EXPECT_EQ(f.s(), before);
        f.app.session.id = "s-2";
        apply_event(f.app, *f.client, Reply{event::Unlinked{}, "s-1", "P1"});
        // Here the reply matches the picker, but the app has moved on to s-2. The picker closes,
        // and no message about the old session's link reaches the new transcript.
        EXPECT_EQ(f.s(), State{});
        EXPECT_TRUE(f.app.view->transcript.entries().empty());
    }
}

TEST(ProjectState, NavigatePageAndHitTest) {
    State s;
    // Works on a bare State without app or client, as moving, paging and hit testing need only the
    // view and the list area.
    PickerView v;
    v.context.repo_url = "u";
    for (int i = 0; i < 5; ++i)
        v.state.projects.push_back({"p" + std::to_string(i), "n" + std::to_string(i), {{"u"}}, false});
    s.view = v;
    s.show_picker();  // Projects, p0..p4, 3 headers, create
    // Index 0 is the Projects header, 1 to 5 are the projects, 6 to 8 are headers and 9 is the
    // create row. The numbers below all follow from this layout.
    ASSERT_EQ(s.items.size(), 10u);
    EXPECT_EQ(s.selection, 1u);
    s.navigate(false);
    EXPECT_EQ(s.selection, 9u);  // wraps over the headers
    // Moving through the list takes the focus away from the search field, which has it when the
    // picker is first shown.
    EXPECT_FALSE(s.search_focused);
    s.navigate(true);
    EXPECT_EQ(s.selection, 1u);
    // Left edge 2, top 10, width 30, height 3. A page is therefore three rows, and from row 1 it
    // leads to row 4.
    s.list_area = tui::Rect(2, 10, 30, 3);
    s.page(true);
    EXPECT_EQ(s.selection, 4u);
    s.page(true);
    EXPECT_EQ(s.selection, 9u);  // from row 7, a header, forward to the create row
    s.page(true);
    // Paging stops at the end, whereas navigate() wraps around.
    EXPECT_EQ(s.selection, 9u);
    s.page(false);
    // 9 - 3 gives 6, a header, and paging up looks further back, to p4 at row 5.
    EXPECT_EQ(s.selection, 5u);
    s.scroll = 5;
    // The row is scroll plus the distance from the top of the area: 5 + (10 - 10) = 5, and one
    // line lower gives 6.
    EXPECT_EQ(s.selectable_index_at(5, 10), 5u);
    EXPECT_FALSE(s.selectable_index_at(5, 11));  // a header
    EXPECT_FALSE(s.selectable_index_at(1, 10));  // left of the list
    s.scroll = 8;
    // 8 + (12 - 10) = 10, one past the last index 9, although the point itself is inside the area.
    EXPECT_FALSE(s.selectable_index_at(5, 12));  // below the last row

    State one;
    one.view = PickerView{};
    one.show_picker();  // only the create row is selectable
    one.navigate(true);
    // The create row is at index 3. Moving on passes rows that cannot be selected until it comes
    // back to the same one, so the search has to end even with a single candidate.
    EXPECT_EQ(one.selection, 3u);
}

}  // namespace
}  // namespace qarv::qarv_code_project
