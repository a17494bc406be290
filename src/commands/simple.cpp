/*
 * Runs the small slash commands: some build markdown at once from local state, others ask the
 * server and answer later. The local path goes through a text builder and add_text. The server
 * path takes a Dispatch first, hands it to spawn_task with a request coroutine, and the payload
 * that coroutine returns is delivered as a CommandEvent. The command's in-flight guard travels in
 * that event. Reply readers such as log_result and rename_result are kept apart from the requests,
 * so they work on plain JSON. Server-supplied names are escaped before they enter markdown.
 */
#include "commands/simple.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/dispatch.hpp"
#include "common/error.hpp"
#include "common/message_id.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "terminal/clipboard.hpp"
#include "transcript/local.hpp"
#include "ui/toast/toast.hpp"
#include "commands/event/event.hpp"
#include "event_loop/overlays.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "utils/text.hpp"

namespace qarv::commands::simple {

namespace {

using server::json::Json;

// Looks up a JSON pointer such as "/plan/title" and gives null for a scalar root, a missing path
// or a value that is not a string, so callers need one null check. The result points into `value`
// itself: it is valid only while that JSON lives unchanged. With {"plan":{"title":"Basic"}} it
// gives "Basic"; with {"plan":{"title":5}} it gives null.
const std::string* string_at(const Json& value, const char* pointer) {
    if (!value.is_object() && !value.is_array()) return nullptr;
    const auto ptr = Json::json_pointer(pointer);
    if (!value.contains(ptr)) return nullptr;
    const Json& found = value.at(ptr);
    return found.is_string() ? &found.get_ref<const std::string&>() : nullptr;
}

// Prefers the message of the program's own Error type; any other exception falls back to what().
// The callers put their own "Failed to ..." prefix in front.
std::string failure_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

// Runs `request` as a counted command task and delivers what it gives.
template <typename Request>
void spawn_task(app::App& app, server::process::Client& client, event::Dispatch d, Request request) {
    // Without an executor nothing is started and no event is delivered; `d` and the guard in it
    // are destroyed on return.
    if (!app.executor) return;
    // The lambda captures nothing on purpose: a coroutine's parameters are moved into its frame,
    // while captures would stay in the closure, which is a temporary here and is gone after the
    // first suspension. The shared pointer from shared_from_this keeps the client alive until the
    // task ends, even if its other owners let go.
    rt::spawn(app.executor,
              [](std::shared_ptr<server::process::Client> c, event::Dispatch task, Request make) -> asio::awaitable<void> {
                  // Nothing here catches an exception, so each request has to turn its own
                  // failures into a payload; otherwise no event would be delivered for the
                  // command. `make` is held in this frame, so it outlives the coroutine it
                  // returns.
                  event::Payload payload = co_await make(*c, task.session_id);
                  // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
                  event::CommandEvent ev{std::move(task.guard), std::move(payload)};
                  // The guard now belongs to the event and not to the task, so it lasts as long as
                  // the event does. `task.sender` is a separate member, still intact after
                  // `task.guard` was moved out.
                  co_await event::deliver(std::move(task.sender), std::move(ev));
              }(client.shared_from_this(), std::move(d), std::move(request)));
}

// Makes the two reads one after the other and gives both or nothing: an exception from either
// request yields nullopt, even when the identity had already arrived. A reply that comes back
// without the expected member is not a failure; that field just keeps its default.
asio::awaitable<std::optional<event::AccountReads>> read_account(server::process::Client& client,
                                                                 std::string session_id) {
    std::optional<event::AccountReads> reads;
    try {
        Json identity_params = Json::object();
        identity_params["sessionId"] = session_id;
        // Copied before identity_params is moved into the first request; after that move its
        // content can't be relied on.
        Json account_params = identity_params;
        Json identity = co_await client.request("identity/read", std::move(identity_params));
        Json account = co_await client.request("account/read", std::move(account_params));
        event::AccountReads r;
        if (identity.is_object() && identity.contains("identity")) r.identity = identity.at("identity");
        if (account.is_object() && account.contains("account")) r.account = account.at("account");
        // Assigned only once both replies have been read, so a half-filled result can't get out.
        reads = std::move(r);
    } catch (const std::exception&) {
        reads.reset();
    }
    co_return reads;
}

}  // namespace

// Writes to the transcript directly, with no task, event or in-flight guard. Each call makes a
// fresh message id, so repeating a command adds a new entry instead of replacing the last one.
void add_text(app::App& app, std::string_view markdown) {
    transcript::local::add_message(app.view->transcript, message_id::make(), "command_result", markdown);
}

// Turns "Usage: /rename <title>" into "Usage: /rename \<title>". Only "<" is touched, so
// backticks, asterisks and other markdown in the text still take effect; values that come from the
// server go through utils::text::markdown_literal instead.
std::string as_written(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += '\\';
        out += c;
    }
    return out;
}

// Joins a fixed block on shortcuts and special features with one bullet for each builtin command,
// sorted by name. The command list is read on each call, so a command added to commands::builtin()
// shows up without a change here.
std::string help_text() {
    // Each element becomes one line. The empty strings are the blank lines that set headings apart
    // from lists, and the last one separates "### Commands" from the bullets appended below. These
    // lines are not passed through as_written: the one "<" among them, in `!<command>`, is inside
    // a code span, where a backslash would be shown.
    static constexpr std::string_view kFixed[] = {
        "### Keyboard Shortcuts",
        "",
        "- `Enter` Submit message",
        "- `Ctrl+J` / `Shift+Enter` Insert newline",
        "- `Escape` Interrupt agent or close dialogs",
        "- `Ctrl+C` Quit (or clear input if text present)",
        "- `Ctrl+G` Edit input in external editor",
        "- `Ctrl+O` Toggle tool output view",
        "- `Shift+Tab` Cycle through agents (ask, plan, ...)",
        "- `Esc Esc` Rewind to a previous message (when input is empty)",
        "",
        "### Special Features",
        "",
        "- `!<command>` Execute bash command directly",
        "- `@path/to/file/` Autocompletes file paths",
        "",
        "### Commands",
        "",
    };
    auto rows = commands::builtin();
    // Orders by name alone; being stable, the sort leaves rows with equal names in the order
    // builtin() gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (auto line : kFixed) {
        out += line;
        out += '\n';
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The separator goes before each row but the first, so the text ends without a trailing
        // newline.
        if (i > 0) out += '\n';
        // Descriptions may hold placeholders in angle brackets, hence as_written; the name is
        // inserted unchanged.
        out += fmt::format("- {}: {}", rows[i].first, as_written(rows[i].second));
    }
    return out;
}

// Formats the counters kept in app.stats. Cached tokens are reported as a part of the prompt
// tokens, so they are not added to the total again: 1200 prompt tokens with 1000 cached and 300
// completion tokens show "1200 _(including 1000 cached)_" and a total of 1500. The cost is rounded
// to four decimals, so 0.01234 shows as $0.0123.
std::string status_text(const app::App& app) {
    const auto& s = app.stats;
    // A zero count gives an empty string, which removes the whole remark instead of showing
    // "including 0 cached".
    auto cached = [](std::uint64_t n) { return n == 0 ? std::string() : fmt::format(" _(including {} cached)_", n); };
    return fmt::format(
        "## Agent Statistics\n\n- **Steps**: {}\n- **Session Prompt Tokens**: {}{}\n- **Session Completion Tokens**: "
        "{}\n- **Session Total LLM Tokens**: {}\n- **Last Turn Tokens**: {}{}\n- **Cost**: ${:.4f}",
        s.steps, s.session_prompt_tokens, cached(s.session_cached_tokens), s.session_completion_tokens,
        s.session_prompt_tokens + s.session_completion_tokens, s.last_turn_tokens, cached(s.last_turn_cached_tokens),
        s.session_cost);
}

// The link target is filled in from kPrivacySettingsUrl, so the address is defined in one place.
// As this is a format string, a literal brace added to the text would have to be doubled.
std::string data_retention_text() {
    return fmt::format(
        "## Your Data Helps Improve Zorvane AI\n\nAt Zorvane AI, we're committed to delivering the best possible "
        "experience. When you use Zorvane models on our API, your interactions may be collected to improve our "
        "models, ensuring they stay cutting-edge, accurate, and helpful.\n\nManage your data settings [here]({})",
        kPrivacySettingsUrl);
}

// Empty strings count as missing. A last name alone is not used: {"firstName":"A","lastName":"B"}
// gives "A B", {"firstName":"A"} gives "A", and {"lastName":"B","email":"a@b"} gives "a@b". With
// neither first name nor email the result is nullopt.
std::optional<std::string> identity_name(const Json& identity) {
    // The pointer text is a temporary that lives until string_at returns. The returned pointer
    // refers to `identity`, not to that temporary, so it stays usable afterwards.
    auto non_empty = [&](const char* key) -> const std::string* {
        const std::string* s = string_at(identity, (std::string("/") + key).c_str());
        return s != nullptr && !s->empty() ? s : nullptr;
    };
    const std::string* first = non_empty("firstName");
    const std::string* last = non_empty("lastName");
    if (first && last) return *first + " " + *last;
    if (first) return *first;
    if (const std::string* email = non_empty("email")) return *email;
    return std::nullopt;
}

// Builds the "/whoami" markdown from whatever parts are present; each absent field simply loses
// its line. Both the cached path in whoami and any other holder of AccountReads can use it, since
// it touches no app state.
std::string whoami_text(const event::AccountReads& reads) {
    // A null identity ends here, so the plan is not shown either, even when the account reply has
    // one.
    if (reads.identity.is_null()) return "## Who am I\n\nNo identity information is available for the active model.";
    std::vector<std::string> lines = {"## Who am I", ""};
    if (reads.identity.is_object()) {
        const std::string* email = string_at(reads.identity, "/email");
        // An empty email is turned into null so that both tests below treat it as absent.
        if (email != nullptr && email->empty()) email = nullptr;
        auto name = identity_name(reads.identity);
        // identity_name falls back to the email when there is no first name. Without this
        // comparison the same address would be listed once as the name and again as the email.
        if (name && (email == nullptr || *name != *email))
            lines.push_back(fmt::format("- **Name**: {}", utils::text::markdown_literal(*name)));
        if (email != nullptr)
            lines.push_back(fmt::format("- **Email**: {}", utils::text::markdown_literal(*email)));
        if (const std::string* w = string_at(reads.identity, "/workspace/name"))
            lines.push_back(fmt::format("- **{}**: {}", "Workspace", utils::text::markdown_literal(*w)));
        if (const std::string* o = string_at(reads.identity, "/organization/name"))
            lines.push_back(fmt::format("- **{}**: {}", "Organization", utils::text::markdown_literal(*o)));
    }
    // The plan comes from the account reply, so it stands outside the identity block: a non-null
    // identity that is not an object still gets its plan line.
    if (const std::string* plan = string_at(reads.account, "/plan/title"))
        lines.push_back(fmt::format("- **Plan**: {}", utils::text::markdown_literal(*plan)));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Answers from the cache when it holds a result for the active model; otherwise it starts a fetch
// whose answer arrives as an event::Whoami. The cache is only read here, not filled. A true hit()
// must mean that `stored` is set, because it is dereferenced right after.
void whoami(app::App& app, server::process::Client& client) {
    if (app.whoami_cache.hit(app.startup_config->active_model)) {
        add_text(app, whoami_text(app.whoami_cache.stored->second));
        return;
    }
    // An empty result means the command can't be dispatched, so it ends with no message.
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    // Comes after the dispatch check, so a command that never starts does not switch the loading
    // state on.
    app.begin_command_loading();
    spawn_task(app, client, std::move(*d), [](server::process::Client& c, std::string session) -> asio::awaitable<event::Payload> {
        auto reads = co_await read_account(c, std::move(session));
        // A failed fetch is not turned into text here: the optional is passed on empty, and the
        // receiver of the event decides what to show.
        event::Payload payload = event::Whoami{std::move(reads)};
        co_return payload;
    });
}

// Asks the server to reload the session's config along with its runtime. The reply is interpreted
// by event::reload_result; an exception, from the request or from reading the reply, becomes a
// plain result message.
void reload_config(app::App& app, server::process::Client& client) {
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    spawn_task(app, client, std::move(*d), [](server::process::Client& c, std::string session) -> asio::awaitable<event::Payload> {
        try {
            Json params = Json{{"sessionId", session}, {"reloadRuntime", true}};
            Json result = co_await c.request("config/reload", std::move(params));
            co_return event::reload_result(result);
        } catch (const std::exception& e) {
            // Giving the payload back from inside the handler is allowed because co_return, unlike
            // co_await, may stand in a catch block.
            co_return event::Result{"Failed to reload config: " + failure_text(e)};
        }
    });
}

// Takes the title from the reply, not the one that was typed, so what is shown is what the server
// reports. A reply without a string "title" counts as a failure; an empty string passes.
event::Payload rename_result(const Json& reply) {
    if (const std::string* title = string_at(reply, "/title")) return event::Renamed{*title};
    return event::Result{"Failed to rename session: invalid response"};
}

// Takes the title from the command line and sends it to the server. An empty title makes no
// request and answers with a usage line instead.
void rename_session(app::App& app, server::process::Client& client, const std::string& line) {
    std::string title = dispatch::command_args(line);
    if (title.empty()) {
        // The usage line travels as an event like any other command result. This function is not a
        // coroutine and can't wait, hence try_send; a failed send is ignored, and without a sender
        // nothing is shown.
        if (!app.commands->sender) return;
        auto tx = *app.commands->sender;
        (void)tx.try_send(event::CommandEvent{app.in_flight.enter(), event::Result{as_written("Usage: /rename <title>")}});
        return;
    }
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    spawn_task(app, client, std::move(*d),
               [title = std::move(title)](server::process::Client& c, std::string session) -> asio::awaitable<event::Payload> {
                   std::string t = title;  // the lambda object may be gone after the first wait
                   try {
                       Json params = Json{{"sessionId", session}, {"title", t}};
                       Json reply = co_await c.request("session/rename", std::move(params));
                       // A well-formed answer without a title and an exception end in different
                       // messages: the first comes from rename_result, the second from the handler
                       // below.
                       co_return rename_result(reply);
                   } catch (const std::exception& e) {
                       co_return event::Result{"Failed to rename session: " + failure_text(e)};
                   }
               });
}

// Works on the local transcript alone and makes no request. With no assistant message it shows a
// notice and returns before the clipboard or telemetry is touched.
void copy_last_agent_message(app::App& app) {
    auto text = app.view->transcript.last_assistant_message();
    if (!text) {
        ui::notice::show_with_severity(app.overlays->notice, "No agent message available to copy", 4, 0);
        return;
    }
    (void)clipboard::copy_to_clipboard(*text);
    telemetry::user_copied_text(app, *text);
    ui::notice::show_with_severity(app.overlays->notice, "Last agent message copied to clipboard", 4, 0);
}

// The order of the checks picks the message: disabled logging is reported first, then a session
// not yet persisted, and only then is the path read. {"log":{"enabled":false,"persisted":true}}
// therefore gives the "disabled" error, whatever else the reply holds.
event::Payload log_result(const Json& reply) {
    // Unlike string_at this returns a value of any type, since the flags are booleans; the callers
    // check the type before reading it.
    const auto at = [&](const char* pointer) -> const Json* {
        if (!reply.is_object()) return nullptr;
        const auto ptr = Json::json_pointer(pointer);
        return reply.contains(ptr) ? &reply.at(ptr) : nullptr;
    };
    const Json* enabled = at("/log/enabled");
    // Only an explicit false counts as disabled. A missing or non-boolean flag falls through to
    // the next check.
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>())
        return event::Error{"Session logging is disabled in configuration."};
    const Json* persisted = at("/log/persisted");
    // The opposite default from the flag above: anything but an explicit true counts as not
    // persisted, so an empty or non-object reply ends here.
    if (persisted == nullptr || !persisted->is_boolean() || !persisted->get<bool>())
        return event::Error{"The current session has not been persisted yet."};
    if (const std::string* path = string_at(reply, "/log/path"))
        return event::Result{fmt::format(
            "## Current Log Directory\n\n`{}`\n\nYou can send this directory to share your interaction.", *path)};
    // Reached when the reply says persisted but has no string path. The wording is that of the
    // error above, but it is sent as an ordinary result.
    return event::Result{"The current session has not been persisted yet."};
}

// Fetches the log state of the session and leaves its meaning to log_result. Failures are
// delivered as event::Error, where reload and rename deliver theirs as event::Result.
void read_log(app::App& app, server::process::Client& client) {
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    spawn_task(app, client, std::move(*d), [](server::process::Client& c, std::string session) -> asio::awaitable<event::Payload> {
        try {
            Json params = Json{{"sessionId", session}};
            // The awaited reply is a temporary that lasts until log_result returns; the payload
            // holds its own formatted text, so nothing refers to the reply afterwards.
            co_return log_result(co_await c.request("session/log/read", std::move(params)));
        } catch (const std::exception& e) {
            co_return event::Error{"Failed to read session log: " + failure_text(e)};
        }
    });
}

}  // namespace qarv::commands::simple
