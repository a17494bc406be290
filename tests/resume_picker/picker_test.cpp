/*
 * Drives the session picker end to end with gtest: keys, wheel steps and server replies go in, and
 * picker state, transcript and sent requests are checked. Each reply completes a pending request,
 * the result comes back as an event on a channel, and pump() feeds that event to apply_event on
 * the test's own thread, so tests choose the order in which replies land. Previews borrow the main
 * transcript, so many checks ask whether an entry id such as "a-0" or the current session's
 * "s-1-0" is visible. Others follow the in-flight count, which has to fall back to zero even for
 * replies that are dropped.
 */
#include "resume_picker/resume_picker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "event_loop/app.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"
#include "message_queue/events.hpp"

namespace qarv::resume_picker {
namespace {

using commands::testing::Fakes;
using server::json::Json;
using tui::KeyCode;

// A state whose history is one user message per text, ids "{id}-{n}".
Json picker_state(const std::string& id, const std::vector<std::string>& texts) {
    Json history = Json::array();
    // The index becomes part of the entry id, so picker_state("a", {"x", "y"}) yields "a-0" and
    // "a-1". Tests identify whose history is on screen by these ids.
    for (std::size_t i = 0; i < texts.size(); ++i)
        history.push_back({{"id", id + "-" + std::to_string(i)},
                           {"type", "message"},
                           {"role", "user"},
                           {"content", Json::array({{{"type", "text"}, {"text", texts[i]}}})}});
    return {{"state", {{"eventId", 1}, {"session", {{"id", id}, {"title", "T " + id}}}, {"history", history}}}};
}

// Builds a session/list reply whose updatedAt falls by one per row: {"a", "s-1", "c"} get 1000,
// 999 and 998. Rows are sorted newest first, so the falling values keep them in the order the test
// wrote, and selected indexes can be read straight from the argument.
Json picker_list(const std::vector<std::string>& ids) {
    Json items = Json::array();
    std::uint64_t at = 1000;
    for (const auto& id : ids) items.push_back({{"id", id}, {"title", "title " + id}, {"updatedAt", at--}, {"cwd", "/w"}});
    return {{"items", items}};
}

// The id of the entry the current session shows before the picker opens.
constexpr const char* kPickerOwnEntry = "s-1-0";

// The fake app-server and the picker's channel, applied as the loop does.
struct PickerHarness : Fakes {
    // Receiving end of the channel whose sender the picker holds; pump() is its only reader, so
    // nothing reaches the app until a test pumps.
    rt::Receiver<Event> rx;

    // Wires the channel and folder before any picker call. The session shown at the start is
    // "s-1", with the single entry "s-1-0" that tests later look for to see whether the original
    // transcript is back.
    PickerHarness() {
        auto [tx, r] = rt::channel<Event>(8);
        app.resume_picker->sender = tx;
        rx = std::move(r);
        app.cwd = "/w";
        // The current session's one entry; previews replace it.
        app.view->transcript.add(Json{{"entry", picker_state("s-1", {"old text"})["state"]["history"][0]}});
    }

    // Applies every event that arrived, until nothing more comes.
    void pump() {
        // Loops because applying one event can cause further requests and events. It stops at the
        // first empty receive, so on return the events that had arrived are applied.
        for (;;) {
            sent();
            auto ev = rx.try_recv();
            if (!ev) return;
            // Released while ev still holds the event, because the next line moves it away. The
            // in-flight counts checked after a pump rely on this release.
            ev->guard.release();
            apply_event(app, *client, std::move(*ev));
        }
    }
    // Sends one key press and then pumps, so a test can check the outcome on its next line.
    void key(KeyCode code) {
        handle_key(app, *client, tui::KeyEvent{code});
        pump();
    }
    void letter(char32_t c) { key(KeyCode::ch(c)); }
    // Replies to the n-th request of `method` (from 0).
    void reply_nth(const std::string& method, std::size_t n, Json result) {
        // Indexes count requests of this method in the order sent, and answering one here does not
        // remove it. A test can therefore answer number 3 and then number 2 without the numbers
        // shifting.
        sent();
        for (const auto& r : requests) {
            if (r.method != method) continue;
            // The post-decrement skips earlier matches: with n = 1 the first match compares 1 and
            // leaves 0, and the second match is the one answered.
            if (n-- == 0) {
                client->connection()->pending.complete(r.id, server::process::Reply(std::move(result)));
                pump();
                return;
            }
        }
        // FAIL() returns from this helper only, so the calling test carries on after recording the
        // failure.
        FAIL() << method << " not sent often enough";
    }
    void answer(const std::string& method, Json result) {
        reply(method, std::move(result));
        pump();
    }
    // Makes the request fail with the text "nope". The messages the tests expect do not contain
    // that word, so they also show that the server's text is not passed on to the user.
    void refuse(const std::string& method) {
        fail(method, 1, "nope");
        pump();
    }
    std::size_t count(const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : sent()) n += r.method == method;
        return n;
    }
    // Opens the picker and answers its list request at once. If "s-1" is among the ids it starts
    // selected and needs no preview; otherwise the first row is selected and a session/read goes
    // out.
    void open_with(const std::vector<std::string>& ids) {
        open(app, *client);
        answer("session/list", picker_list(ids));
    }
    bool shows(const std::string& id) const { return app.view->transcript.contains(id); }
    std::string last_text() const {
        // Reads the first content part of the newest entry, so the transcript must not be empty
        // and that entry needs a content array.
        const auto& e = app.view->transcript.entries().back().raw().json();
        return e["content"][0].value("text", "");
    }
};

TEST(ResumePicker, ListsTheFolderAndPreviewsOnlyWhatIsNotShown) {
    PickerHarness h;
    open(h.app, *h.client);
    ASSERT_EQ(h.last("session/list")->params, Json({{"cwd", "/w"}}));
    EXPECT_TRUE(h.app.resume_picker->open);
    // The current session is in the list: it is selected and not read again.
    h.answer("session/list", picker_list({"a", "s-1", "c"}));
    EXPECT_EQ(h.app.resume_picker->selected, 1u);
    EXPECT_EQ(h.app.resume_picker->folder, std::optional<std::string>("/w"));
    EXPECT_EQ(h.count("session/read"), 0u);

    h.key(KeyCode::of(KeyCode::Type::Down));
    ASSERT_EQ(h.count("session/read"), 1u);
    // Matches the raw line instead of parsed params, which pins the exact text sent, including the
    // field order and the explicit null for turns.
    EXPECT_EQ(h.last("session/read")->line.find(R"("params":{"sessionId":"c","history":{"limit":200},"turns":null})") !=
                  std::string::npos,
              true)
        << h.last("session/read")->line;
    // Back on the current session: a preview replaced the transcript, so it is read.
    h.letter(U'k');
    EXPECT_EQ(h.count("session/read"), 2u);
    EXPECT_EQ(h.last("session/read")->params["sessionId"], "s-1");

    // Two quick moves: only the second reply shows; the first is overtaken.
    h.letter(U'j');
    // The selection wraps: from "s-1" the first j goes to "c" (read number 2) and the second goes
    // past the end to "a" (read number 3).
    h.letter(U'j');
    h.reply_nth("session/read", 3, picker_state("a", {"second"}));
    EXPECT_TRUE(h.shows("a-0"));
    h.reply_nth("session/read", 2, picker_state("c", {"first"}));
    EXPECT_FALSE(h.shows("c-0"));
    EXPECT_TRUE(h.shows("a-0"));
}

TEST(ResumePicker, DeleteConfirmationAndItsKeys) {
    PickerHarness h;
    h.open_with({"a", "s-1", "c"});
    // The reference stays usable after the picker closes, since closing only changes fields of
    // this state object.
    auto& s = *h.app.resume_picker;
    h.letter(U'k');  // to "a"
    // d, then Up: the confirmation is cleared and the next d only arms again.
    h.letter(U'd');
    EXPECT_EQ(s.confirm_delete, std::optional<std::string>("a"));
    h.key(KeyCode::of(KeyCode::Type::Up));
    EXPECT_FALSE(s.confirm_delete);
    h.letter(U'd');
    EXPECT_EQ(h.count("session/delete"), 0u);
    // Enter waits while a confirmation is pending; Esc clears it, a second Esc closes.
    h.key(KeyCode::of(KeyCode::Type::Enter));
    EXPECT_EQ(h.count("session/resume"), 0u);
    h.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_TRUE(s.open);
    EXPECT_FALSE(s.confirm_delete);
    h.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_FALSE(s.open);
    EXPECT_EQ(h.last_text(), "Resume cancelled.");

    // d on the current session: a refusal that does not hold Enter back.
    PickerHarness g;
    g.open_with({"a", "s-1"});
    g.letter(U'd');
    EXPECT_EQ(g.app.resume_picker->confirm_delete, std::optional<std::string>("s-1"));
    // The second d would delete any other row, but the current session is never sent for deletion.
    g.letter(U'd');
    EXPECT_EQ(g.count("session/delete"), 0u);
    g.key(KeyCode::of(KeyCode::Type::Enter));
    ASSERT_EQ(g.count("session/resume"), 1u);
    EXPECT_EQ(g.last("session/resume")->params["sessionId"], "s-1");
}

TEST(ResumePicker, DeletingBlocksKeysAndReportsWhereItLasts) {
    PickerHarness h;
    h.open_with({"a", "b", "s-1"});
    auto& s = *h.app.resume_picker;
    // "s-1" is the last of three rows, so moving down wraps to "a" and sends read number 0, which
    // stays unanswered until the end of the test.
    h.letter(U'j');  // from the current session to "a"
    h.letter(U'd');
    h.letter(U'd');
    ASSERT_EQ(h.last("session/delete")->params, Json({{"sessionId", "a"}}));
    EXPECT_EQ(s.deleting, std::optional<std::string>("a"));
    // Esc while deleting does nothing.
    h.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_TRUE(s.open);
    h.answer("session/delete", Json::object());
    // Removing "a" leaves "b" and "s-1"; the selection lands on "b", which triggers its preview
    // without a key press.
    ASSERT_EQ(s.sessions.size(), 2u);
    EXPECT_EQ(s.sessions[0].id, "b");
    EXPECT_FALSE(s.deleting);
    EXPECT_EQ(h.last_text(), "Deleted session `a`.");
    ASSERT_EQ(h.count("session/read"), 2u);  // "a", then "b" after the delete
    h.reply_nth("session/read", 1, picker_state("b", {"preview of b"}));
    EXPECT_TRUE(h.shows("b-0"));

    // A failed delete: not in the preview, but in the transcript once closed.
    h.letter(U'd');
    h.letter(U'd');
    h.refuse("session/delete");
    EXPECT_EQ(s.sessions.size(), 2u);
    // The preview of "b" is still on screen here, so the saved transcript with the error message
    // stays hidden until Esc restores it.
    EXPECT_FALSE(h.shows(kPickerOwnEntry));
    h.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_TRUE(h.shows(kPickerOwnEntry));
    EXPECT_FALSE(h.shows("b-0"));
    const auto& entries = h.app.view->transcript.entries();
    bool found = false;
    // Searches the entries instead of using last_text(), because closing with Esc appends its own
    // "Resume cancelled." message.
    for (const auto& e : entries)
        found |= e.raw().json()["content"][0].value("text", "") == "Failed to delete session: session/delete failed";
    EXPECT_TRUE(found);
    h.reply_nth("session/read", 0, picker_state("a", {"late"}));  // the overtaken preview of "a"
    EXPECT_FALSE(h.shows("a-0"));
    // The late reply for "a" was not shown, yet its count still had to be given back.
    EXPECT_EQ(h.app.in_flight.count(), 0u);
}

TEST(ResumePicker, ResumeOnceAndDropALateResult) {
    PickerHarness h;
    h.app.initial_prompt = "fix it";
    h.open_with({"a", "s-1"});
    h.letter(U'k');
    h.answer("session/read", picker_state("a", {"preview"}));
    h.key(KeyCode::of(KeyCode::Type::Enter));
    // The second Enter arrives while the first resume is unanswered and must not send another
    // request.
    h.key(KeyCode::of(KeyCode::Type::Enter));
    ASSERT_EQ(h.count("session/resume"), 1u);
    EXPECT_EQ(h.last("session/resume")->params["sessionId"], "a");
    EXPECT_EQ(h.last("session/resume")->params["historyLimit"], 200);
    h.answer("session/resume", picker_state("a", {"resumed"}));
    EXPECT_FALSE(h.app.resume_picker->open);
    EXPECT_FALSE(h.app.resume_picker->saved);
    EXPECT_TRUE(h.app.resume_picker->attached);
    // Preview and resumed history share the id "a-0", so this check alone cannot tell them apart;
    // the session id checks below show that the switch took place.
    EXPECT_TRUE(h.shows("a-0"));
    EXPECT_FALSE(h.shows(kPickerOwnEntry));
    EXPECT_EQ(h.app.session.id, std::optional<std::string>("a"));
    // The connection keeps its own active session, which has to move together with the app's
    // session id.
    EXPECT_EQ(h.client->connection()->active_session(), std::optional<std::string>("a"));
    // The command line's prompt goes to the resumed session.
    EXPECT_FALSE(h.app.initial_prompt);
    ASSERT_EQ(h.app.queue->len(), 1u);
    EXPECT_EQ(h.app.queue->items[0].text, "fix it");
    EXPECT_EQ(h.app.in_flight.count(), 1u);  // the first prompt's own task

    // Esc while resuming: the saved transcript returns, the result is dropped.
    PickerHarness g;
    g.app.initial_prompt = "fix it";
    g.open_with({"a"});
    g.answer("session/read", picker_state("a", {"preview"}));
    g.key(KeyCode::of(KeyCode::Type::Enter));
    g.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_TRUE(g.shows(kPickerOwnEntry));
    EXPECT_FALSE(g.shows("a-0"));
    // Cancelling gives up the command line's prompt too, so it is not sent to the session the user
    // returns to.
    EXPECT_FALSE(g.app.initial_prompt);
    g.answer("session/resume", picker_state("a", {"late"}));
    EXPECT_FALSE(g.shows("a-0"));
    EXPECT_EQ(g.app.session.id, std::optional<std::string>("s-1"));
    EXPECT_EQ(g.last_text(), "Resume cancelled.");
    EXPECT_EQ(g.app.in_flight.count(), 0u);
}

TEST(ResumePicker, ClosingRestoresExactlyOrKeepsNewLocalMessages) {
    PickerHarness h;
    const auto before = h.app.view->transcript.snapshot().entries;
    h.open_with({"a"});
    h.answer("session/read", picker_state("a", {"x", "y"}));
    h.key(KeyCode::of(KeyCode::Type::Esc));
    auto after = h.app.view->transcript.snapshot().entries;
    after.pop_back();  // "Resume cancelled."
    // The preview had two entries and the original one, so comparing whole lists catches leftovers
    // as well as losses.
    EXPECT_EQ(after, before);

    // No preview: a message added while the picker was open stays.
    PickerHarness g;
    // The only row is the current session, so no preview replaces the transcript and closing must
    // not roll it back to an older copy.
    g.open_with({"s-1"});
    EXPECT_EQ(g.count("session/read"), 0u);
    transcript::local::add_command_result(g.app.view->transcript, "meanwhile", "added");
    g.key(KeyCode::of(KeyCode::Type::Esc));
    EXPECT_TRUE(g.shows("meanwhile"));
    EXPECT_TRUE(g.shows(kPickerOwnEntry));
}

// One way for the picker to end early, with the message the user sees and whether the command
// line's prompt survives. Only an empty list keeps the prompt; the failures in the table drop it.
struct PickerFailureRow {
    const char* name;
    const char* method;  // refused, or answered with a reply without a state
    bool refuse;
    const char* message;
    bool prompt_kept;
};

TEST(ResumePicker, FailureTable) {
    const PickerFailureRow rows[] = {
        {"list refused", "session/list", true, "Failed to list sessions: session/list failed", false},
        {"empty list", "session/list", false, "No sessions found for this directory.", true},
        {"preview refused", "session/read", true, "Failed to load session preview.", false},
        {"preview without state", "session/read", false, "Failed to load session preview.", false},
        {"resume refused", "session/resume", true, "Failed to resume session.", false},
        {"resume without state", "session/resume", false, "Failed to resume session.", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PickerHarness h;
        h.app.initial_prompt = "fix it";
        open(h.app, *h.client);
        const std::string method = row.method;
        // Brings the picker to the step under test: a read needs an answered list, and a resume
        // also needs an answered preview and Enter.
        if (method != "session/list") {
            h.answer("session/list", picker_list({"a"}));
            if (method == "session/resume") {
                h.answer("session/read", picker_state("a", {"p"}));
                h.key(KeyCode::of(KeyCode::Type::Enter));
            }
        }
        if (row.refuse) {
            h.refuse(method);
        } else {
            // Neither list item is usable, one being a number and the other having a numeric id,
            // so the reply counts as an empty list and not as a failure. For the other methods, a
            // state that is not an object stands for a malformed reply.
            h.answer(method, method == "session/list" ? Json{{"items", Json::array({1, {{"id", 2}}})}}
                                                      : Json{{"state", 5}});
        }
        EXPECT_FALSE(h.app.resume_picker->open);
        EXPECT_EQ(h.last_text(), row.message);
        EXPECT_EQ(h.app.initial_prompt.has_value(), row.prompt_kept);
        // Matters most in the resume rows, where a preview had already replaced the original
        // entry.
        EXPECT_TRUE(h.shows(kPickerOwnEntry));
        EXPECT_EQ(h.app.in_flight.count(), 0u);
    }
}

TEST(ResumePicker, StalePreviewFailureAndLateListsAreDropped) {
    PickerHarness h;
    h.app.initial_prompt = "fix it";
    h.open_with({"a", "b"});
    h.letter(U'j');
    // The same reply closes the picker when it belongs to the selected row, as the failure table
    // shows; here the selection has moved on to "b", so it must change nothing.
    h.reply_nth("session/read", 0, Json{{"state", 5}});  // the overtaken preview of "a" fails
    EXPECT_TRUE(h.app.resume_picker->open);
    EXPECT_TRUE(h.app.initial_prompt);
    h.reply_nth("session/read", 1, picker_state("b", {"shown"}));
    EXPECT_TRUE(h.shows("b-0"));

    // A list that arrives after Esc does not report anything.
    PickerHarness g;
    open(g.app, *g.client);
    g.key(KeyCode::of(KeyCode::Type::Esc));
    // With the picker open, an empty list would report "No sessions found for this directory.";
    // after Esc the cancel message must stay last.
    g.answer("session/list", Json{{"items", Json::array()}});
    EXPECT_EQ(g.last_text(), "Resume cancelled.");
    EXPECT_EQ(g.app.in_flight.count(), 0u);
}

// Covers startup, where the list has already been fetched and is handed to open_listed. No session
// is attached yet, so the first row is selected and previewed. The count of 1 belongs to that
// preview alone, and a second list after closing does not reopen the picker.
TEST(ResumePicker, StartupListOpensOnceWithoutACount) {
    PickerHarness h;
    h.app.session.id.reset();
    h.app.resume.choice = startup::StartupResume::Picker{};
    open_listed(h.app, *h.client, picker_list({"a", "b"}));
    EXPECT_TRUE(h.app.resume_picker->open);
    EXPECT_EQ(h.app.resume_picker->selected, 0u);
    EXPECT_EQ(h.count("session/read"), 1u);
    EXPECT_EQ(h.app.in_flight.count(), 1u);  // the preview's own count
    h.key(KeyCode::of(KeyCode::Type::Esc));
    open_listed(h.app, *h.client, picker_list({"a"}));
    EXPECT_FALSE(h.app.resume_picker->open);
}

// Checks how a list reply becomes rows, with bad items mixed in. Items that are not objects or
// lack a string id are dropped, while a bad optional field only falls back to its default.
TEST(ResumePicker, ListRowsFromTheReply) {
    const Json reply = Json::parse(R"({"items":[
        {"id":"old","updatedAt":5},
        "not an object",
        {"id":7},
        {"id":"neg","updatedAt":-1,"title":3,"preview":"p"},
        {"id":"new","updatedAt":9,"title":"T","cwd":"/x"},
        {"id":"frac","updatedAt":2.5,"cwd":4},
        {"id":"tie","updatedAt":5}]})");
    const auto rows = request::sessions(reply);
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    // Sorted by updatedAt, newest first: 9, 5, 5, 0, 0. Equal times keep the reply's order, so
    // "old" stays ahead of "tie", and "neg" ahead of "frac".
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "tie", "neg", "frac"}));
    EXPECT_EQ(rows[0].cwd, std::optional<std::string>("/x"));
    EXPECT_EQ(rows[3].title, "");
    EXPECT_EQ(rows[3].preview, "p");
    // Both -1 and 2.5 read as 0, so a time that is not a non-negative integer sorts last instead
    // of removing the row.
    EXPECT_EQ(rows[3].updated_at, 0u);
    EXPECT_EQ(rows[4].updated_at, 0u);
    EXPECT_FALSE(rows[4].cwd);
    // A reply of the wrong shape gives no rows instead of throwing.
    EXPECT_TRUE(request::sessions(Json{{"items", 3}}).empty());
    EXPECT_TRUE(request::sessions(Json::array()).empty());
}

TEST(ResumePicker, WheelMovesTheWindowOnly) {
    PickerHarness h;
    auto& s = *h.app.resume_picker;
    // Before the picker is open, the wheel must leave its state alone.
    wheel(h.app, false);
    EXPECT_FALSE(s.detached);
    h.open_with({"a", "b", "c"});
    wheel(h.app, false);
    EXPECT_TRUE(s.detached);
    // Scrolling down detaches the window from the selection; scrolling back up ends at 0 while the
    // selected row stays the first.
    EXPECT_EQ(s.scroll, 2u);
    wheel(h.app, true);
    wheel(h.app, true);
    EXPECT_EQ(s.scroll, 0u);
    EXPECT_EQ(s.selected, 0u);
    // Moving the selection by key attaches the window to it again.
    h.letter(U'j');
    EXPECT_FALSE(s.detached);
}

}  // namespace
}  // namespace qarv::resume_picker
