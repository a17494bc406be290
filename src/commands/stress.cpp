/*
 * Feeds made-up history entries into the client's notification queue to load the transcript.
 * entries() builds the templates: a prompt, a run of connector calls with bulky outputs, then the
 * embedded demo entries. toggle() starts a task that walks through them in a circle, giving each
 * copy an id of its own and waiting whenever the queue is full. The task handle in app.stress_task
 * is the only state of a run; toggle, stop and running all go by it. The position of the first
 * connector call matters, because toggle computes the expanded group ids from it.
 */
#include "commands/stress.hpp"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "common/embedded.hpp"
#include "common/text.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "server/process.hpp"
#include "event_loop/view.hpp"

// C linkage keeps the symbol names unmangled, so they must match the definitions letter by letter.
// The array is declared without a bound, which is why its length comes as a separate symbol.
extern "C" const qarv::embedded::File qarv_stress_files[];
extern "C" const std::uint64_t qarv_stress_files_count;

namespace qarv::commands::stress {

namespace {

using server::json::Json;

// The 18 demo history entries (data/stress/demo-history.json): every kind and
// state of entry the transcript can show.
std::string_view demo_history() {
    // The result of find is dereferenced directly, so the embedded table must hold a file of
    // exactly this name.
    return *embedded::find({qarv_stress_files, qarv_stress_files_count}, "demo-history.json");
}

// A completed entry of the demo turn, its members in the order the app-server writes them.
Json demo_entry(std::string id, const char* type) {
    // Holds the members shared by the prompt and the connector calls; callers append their own
    // after "type", which keeps the order stated above. The id set here is only a template id:
    // stress_entry replaces it in each copy that is sent.
    Json e = Json::object();
    e["id"] = std::move(id);
    e["sessionId"] = "demo-session";
    e["turnId"] = "demo-turn";
    e["createdAt"] = 0;
    e["updatedAt"] = 0;
    e["generationStatus"] = "completed";
    e["relatedEntryId"] = nullptr;
    e["type"] = type;
    return e;
}

// The user message that opens the group. It sits at index 0 of the templates, which puts the first
// connector call at index 1, where the loop in toggle starts.
Json demo_prompt() {
    Json e = demo_entry("runyard-prompt", "message");
    e["role"] = "user";
    // The inner braces hold two pairs with string keys and so become an object. Json::array is
    // spelled out so that the outer list stays an array of one element.
    e["content"] = Json::array({Json{{"type", "text"}, {"text", "Why did the Runyard build fail?"}}});
    e["source"] = "turn_start";
    e["userDisplayContent"] = nullptr;
    return e;
}

// Builds a finished, successful tool call. `k` serves as page number and as the id suffix: k = 7
// with "get_artifact" gives "runyard-call-07" and the title "connector_runyard.get_artifact".
// `output` is stored twice, under output.content and as outputText, so a long text counts double
// in the size of the entry.
Json connector_call(std::size_t k, std::string_view tool, const std::string& output) {
    const std::string t = fmt::format("connector_runyard.{}", tool);
    Json display = Json::object();
    display["summary"] = t;
    display["verb"] = "Running";
    display["message"] = t;
    display["settledVerb"] = "Ran";
    display["settledMessage"] = t;
    display["statusText"] = "Running " + t;
    Json input = Json::object();
    input["build_number"] = "241185";
    input["page"] = k;
    Json detail = Json::object();
    detail["toolName"] = t;
    detail["input"] = std::move(input);
    detail["display"] = std::move(display);

    Json approval = Json::object();
    approval["approvalSource"] = "bypass";
    approval["approvalType"] = "always";
    approval["decision"] = "execute";
    Json out = Json::object();
    // The approval values stand here and again directly in `state` below; a change to one set has
    // to be made in the other to keep them equal.
    out["_meta"] = Json{{"approval", approval}};
    out["content"] = Json::array({Json{{"type", "text"}, {"text", output}}});
    out["type"] = "success";
    Json state = Json::object();
    state["approvalSource"] = "bypass";
    state["approvalType"] = "always";
    state["decision"] = "execute";
    state["status"] = "completed";
    state["display"] = Json{{"message", t}, {"success", true}};
    state["output"] = std::move(out);
    state["outputText"] = output;

    // Two digits are enough for the 40 calls, 00 to 39. toggle spells out "runyard-call-00" by
    // hand, so a change of this format has to be made there too.
    Json e = demo_entry(fmt::format("runyard-call-{:02}", k), "effect");
    e["title"] = t;
    e["historical"] = true;
    e["detail"] = std::move(detail);
    e["state"] = std::move(state);
    return e;
}

// Gives 41 entries: the prompt, then 40 calls in a row. Calls 0 and 1 carry text A, 2 to 25 text B
// (24 calls) and 26 to 39 text C (14 calls). The three texts are generated once and copied into
// the calls that use them.
std::vector<Json> tool_group() {
    const std::string a = generated('A');
    const std::string b = generated('B');
    const std::string c = generated('C');
    std::vector<Json> group;
    group.push_back(demo_prompt());
    for (std::size_t k = 0; k < 40; ++k) {
        if (k < 2)
            group.push_back(connector_call(k, "get_build_failure_summary", a));
        else if (k < 26)
            group.push_back(connector_call(k, "list_artifacts_for_job", b));
        else
            group.push_back(connector_call(k, "get_artifact", c));
    }
    return group;
}

// The templates and the sender are taken by value, so they live in the coroutine frame and stay
// valid after toggle has returned.
asio::awaitable<void> stress_task(std::vector<Json> templates, rt::Sender<server::process::Notification> sender,
                                  std::uint64_t count) {
    // Ticks missed while the queue was full fire at once afterwards: the run
    // goes as fast as the loop takes entries, at most one per period on average.
    auto next = rt::Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Sleeps only when ahead of schedule. `next` moves on by a fixed period from the previous
        // deadline, not from the current time, so entry i goes out no earlier than i periods after
        // the start: with 100 microseconds, the last of 100 entries waits for at least 9.9 ms.
        if (next > rt::Clock::now()) co_await rt::sleep_until(next);
        next += kPeriod;
        Json params = Json::object();
        params["entry"] = stress_entry(templates, i);
        server::process::Notification note{"history/entryAdded", std::move(params)};
        // Waiting for the send is what holds the run back when the queue is full; entries are not
        // dropped or piled up here. A send that reports failure ends the run early.
        auto sent = co_await sender.send(std::move(note));
        if (!sent) co_return;
    }
}

}  // namespace

// Unreadable text gives the default, while a readable number outside the range is clamped: "250"
// gives 250, "+250" too, "0" and "-3" give 1, "200000" gives 100000, and "", "12x" and "++5" give
// 100.
std::uint64_t entry_count(std::string_view args) {
    const std::string_view digits = text::trim(args);
    std::string_view number = digits;
    // std::from_chars accepts a minus sign but no plus sign, so a single leading "+" is taken off
    // first.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.starts_with('+')) return kDefaultEntries;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // Checking `end` rejects trailing characters, which from_chars would leave unread without an
    // error. A number too large for 64 bits sets `ec` and so gives the default, not the maximum.
    if (ec != std::errc() || end != number.data() + number.size()) return kDefaultEntries;
    // Handled before the cast below; a negative value turned unsigned would become huge and be
    // clamped to the maximum instead of 1.
    if (n < 1) return 1;
    return static_cast<std::uint64_t>(n) > kMaxEntries ? kMaxEntries : static_cast<std::uint64_t>(n);
}

// The output is the same on each call, so runs can be compared. 'A' gives many short lines with a
// few huge ones, 'B' many lines of similar length, and any other letter gives text C, a few lines
// with long unbroken words.
std::string generated(char which) {
    std::string out;
    if (which == 'A') {
        std::string annotation;
        // "annotation " has 11 characters, so this makes one string of 23100 characters.
        for (int i = 0; i < 2100; ++i) annotation += "annotation ";
        for (int n = 1; n <= 1200; ++n) {
            // True for n = 250, 500, 750 and 1000, so 4 of the 1200 lines hold the huge text and
            // 1196 are short steps.
            if (n % 250 == 0)
                out += fmt::format("\"body_html\": \"{}\",\n", annotation);
            else
                out += fmt::format("\"step_{}\": \"job step {} finished with exit status 0\",\n", n, n);
        }
    } else if (which == 'B') {
        // The scenario number wraps at 97 while the frame number keeps counting: n = 98 gives
        // scenario_1/frame_0098.svg. No two lines are equal.
        for (int n = 1; n <= 1000; ++n)
            out += fmt::format("  \"path\": \"client-e2e/goldens/scenario_{}/frame_{:04}.svg\",\n", n % 97, n);
    } else {
        // The first line ends in a run of 1700 letters and the other nine in 200 each, with no
        // space to break at, so they exercise wrapping inside a word.
        for (int n = 1; n <= 10; ++n)
            out += fmt::format("\"download_url_{}\": \"https://artifacts.runyard.example/download/{}/{}\",\n", n, n,
                               std::string(n == 1 ? 1700 : 200, 'a'));
    }
    return out;
}

// The tool group must come first: it fills indexes 0 to 40 and the demo entries follow from 41.
// toggle relies on that order, and on the total being kTemplates. An entry added to either part
// means changing that constant.
std::vector<Json> entries() {
    std::vector<Json> templates = tool_group();
    Json demo = Json::parse(demo_history());
    // The parsed document is a local that is dropped afterwards, so its elements are moved out
    // rather than copied.
    for (auto& entry : demo) templates.push_back(std::move(entry));
    for (auto& t : templates) t["local"] = true;
    return templates;
}

// The number is padded to six digits: 1 and "runyard-call-00" give
// "stress-000001-runyard-call-00". Six is a minimum width, so a longer number would not be cut.
// The number in front keeps ids apart when the same template comes round again.
std::string stress_id(std::uint64_t i, std::string_view id) { return fmt::format("stress-{:06}-{}", i, id); }

// Works on a copy, so the templates keep their plain ids for the next round. With 59 templates, i
// = 60 takes template 1 and gets the id "stress-000060-runyard-call-00". The list must not be
// empty, as its size is the divisor.
Json stress_entry(const std::vector<Json>& templates, std::uint64_t i) {
    Json entry = templates[i % templates.size()];
    // stress_id builds the new string in full before the assignment replaces the old id it reads
    // from.
    entry["id"] = stress_id(i, entry["id"].get_ref<const std::string&>());
    return entry;
}

// One command both starts and stops: if a run was active it is only aborted, and the arguments are
// not looked at. A run that has already finished does not count, so the command then starts a new
// one.
void toggle(app::App& app, server::process::Client& client, std::string_view args) {
    if (stop(app)) return;
    const std::uint64_t count = entry_count(args);
    auto templates = entries();
    // Marks the tool group of each round as expanded before its entries arrive. The first
    // connector call is template 1, so it comes at i = 1, 60, 119 and so on; a count of 100
    // inserts two ids. The ids must equal those stress_entry makes, which holds only while
    // kTemplates is the real number of templates.
    for (std::uint64_t i = 1; i < count; i += kTemplates)
        app.view->expanded_ids.insert("tool-group:" + stress_id(i, "runyard-call-00"));
    if (!app.executor) return;
    // The handle is kept so that stop can abort the task later. The earlier call to stop has
    // already emptied this slot.
    app.stress_task = rt::spawn(app.executor, stress_task(std::move(templates), client.notif_sender(), count));
}

// Takes the handle out of the app in each case, so a finished run is forgotten too. The result is
// true only when a run was really cut short, which lets the caller tell whether the request had an
// effect.
bool stop(app::App& app) {
    auto task = std::exchange(app.stress_task, std::nullopt);
    if (!task || task->is_finished()) return false;
    task->abort();
    return true;
}

// A handle alone is not enough: after a run ends by itself it stays in app.stress_task until the
// next call to stop or toggle.
bool running(const app::App& app) { return app.stress_task && !app.stress_task->is_finished(); }

}  // namespace qarv::commands::stress
