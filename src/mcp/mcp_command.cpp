/*
 * Runs one `qarv mcp` subcommand against a child app-server and turns its end into an exit status.
 * `run_command` spawns the child, starts `execute` as a separate task and waits for an interrupt,
 * a failed write or the task's result. The two sides share a `Context`: `add` raises
 * `login_pending` around its login request, and the notification handler acts on a sign-in URL
 * only while it is up. Errors are thrown inside the task, cross to the loop as an exception
 * pointer and end as one line in `run`.
 */
#include "mcp/mcp_command.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/utf8.hpp"
#include "rt/oneshot.hpp"
#include "rt/pending.hpp"
#include "rt/race.hpp"
#include "rt/select.hpp"
#include "rt/spawn.hpp"
#include "server/child.hpp"
#include "server/signal.hpp"
#include "terminal/external_url.hpp"
#include "terminal/terminal_detect.hpp"

namespace qarv::mcp_command {

namespace {

std::optional<Limits> g_limits;

// The second range starts at DEL and takes in the C1 controls: 0x1B and 0x85 match, 0xA0 does not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// A string member of an object, or nullptr.
const std::string* string_member(const Json& value, std::string_view key) {
    // The returned pointer refers into `value`, so it must not be used once that object is gone.
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Only a JSON boolean counts: a missing member, a number or the string "true" all read as false.
bool true_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return false;
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

// The operation as a task of its own, so that the select can poll its end.
asio::awaitable<void> execute_task(std::shared_ptr<Client> client, McpCommand command,
                                   std::shared_ptr<Context> context,
                                   rt::OneShotSender<std::exception_ptr> done) {
    // Stays null on success. Exceptions travel as a value through the one-shot, so the waiting
    // side can rethrow them once the child has been shut down.
    std::exception_ptr failure;
    try {
        co_await execute(*client, std::move(command), std::move(context));
    } catch (...) {
        failure = std::current_exception();
    }
    (void)done.send(failure);
}

// Prints and opens an announced sign-in URL; drops every other notification.
void on_notification(const server::process::Notification& note, const Context& context) {
    if (note.method != "mcp_catalog/authUrl" || !context.login_pending) return;
    const std::string* url = string_member(note.params, "url");
    if (url == nullptr) return;
    // Printed before the check, so a URL that `may_open` refuses still reaches the user in escaped
    // form. If printing throws, nothing is opened.
    context.console.print(fmt::format("Open this URL in your browser:\n\n  {}\n", visible(*url)));
    if (may_open(*url)) external_url::open(*url);
}

}  // namespace

Limits limits() { return g_limits.value_or(Limits{}); }

// The earlier value is kept, so scopes can nest: a 1 s scope inside a 5 s one gives back 5 s when
// it ends. They must end in reverse order of creation.
ScopedLimits::ScopedLimits(Limits limits) : previous_(g_limits) { g_limits = limits; }
ScopedLimits::~ScopedLimits() { g_limits = previous_; }

void Console::print(std::string_view text) const {
    // Cleared first, so a stale value from an earlier call is not reported when a short write sets
    // no error code.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The flush is part of the check because buffered output may only fail here; it also brings
    // the sign-in URL out before the wait for the login.
    if (!written || std::fflush(out) != 0) {
        // Saved before `clearerr`, which might change it.
        const int code = errno;
        std::clearerr(out);
        throw Error("write standard output", code != 0 ? std::strerror(code) : "short write");
    }
}

std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text, i);
        if (d.valid && is_control(d.cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.cp));
        } else if (d.valid) {
            out.append(text.substr(i, d.len));
        } else {
            out.append(utf8::kReplacementText);
        }
        // Invalid bytes advance by `d.len` too, so the loop relies on it being at least 1 for
        // them.
        i += d.len;
    }
    return out;
}

bool may_open(std::string_view url) {
    if (!has_scheme(url, "http") && !has_scheme(url, "https")) return false;
    // The loop below looks at code points without testing `d.valid`, so malformed text has to be
    // turned away first.
    if (!utf8::is_valid(url)) return false;
    for (std::size_t i = 0; i < url.size();) {
        const utf8::Decoded d = utf8::decode(url, i);
        if (is_control(d.cp)) return false;
        i += d.len;
    }
    return true;
}

Json initialize_params(std::string terminal) {
    Json client_info = Json::object();
    client_info["name"] = kClientName;
    client_info["entrypoint"] = "cli";
    client_info["version"] = kClientVersion;
    client_info["terminalEmulator"] = std::move(terminal);
    Json capabilities = Json::object();
    capabilities["callbackKinds"] = Json::array();
    capabilities["clientTools"] = Json::array();
    capabilities["disabledNotifications"] = Json::array();
    Json params = Json::object();
    params["clientInfo"] = std::move(client_info);
    params["capabilities"] = std::move(capabilities);
    return params;
}

Json add_params(const Add& args) {
    Json params = Json::object();
    params["url"] = args.url;
    // Without a name the key is still sent, as null.
    params["name"] = args.name ? Json(*args.name) : Json(nullptr);
    params["scopes"] = args.scopes;
    params["transport"] = args.transport;
    params["allowInsecureHttp"] = args.allow_insecure_http;
    return params;
}

asio::awaitable<Json> request(Client& client, std::string method, Json params) {
    // `method` is passed without a move because the timeout message below still needs it.
    auto reply = co_await rt::timeout(limits().request, client.request(method, std::move(params)));
    if (!reply) throw Error(method + " timed out", "deadline has elapsed");
    co_return std::move(*reply);
}

asio::awaitable<void> add(Client& client, Add args, std::shared_ptr<Context> context) {
    const Json result = co_await request(client, "mcp_catalog/add", add_params(args));
    const std::string* saved = string_member(result, "name");
    if (saved == nullptr) throw Error("mcp_catalog/add response missing server name");
    // The reply's name is used from here on, since `args.name` may be unset. The raw `name` goes
    // back to the server in the login request, while `shown` is its escaped form for printing
    // only.
    const std::string name = *saved;
    const std::string shown = visible(name);
    context->console.print(true_member(result, "created")
                               ? fmt::format("Added MCP server `{}`.\n", shown)
                               : fmt::format("MCP server `{}` is already configured.\n", shown));
    const std::string hint = fmt::format("Run `/mcp login {}` to authenticate.", shown);
    if (!args.login) {
        context->console.print(hint + "\n");
        co_return;
    }

    Json params = Json::object();
    params["name"] = name;
    std::optional<Error> failure;
    // Raised before the request goes out, because the sign-in URL is announced while this
    // coroutine is suspended waiting for the reply.
    context->login_pending = true;
    try {
        // Calls the client directly, not through `request`, whose 30-second limit would cut off a
        // sign-in that is allowed 300.
        auto reply = co_await rt::timeout(limits().login, client.request("mcp_catalog/login", std::move(params)));
        if (!reply) failure.emplace("OAuth login timed out", "deadline has elapsed");
    } catch (const Error& e) {
        failure = e;
    } catch (...) {
        // An abort: the shutdown signal won; nothing more is printed here.
        context->login_pending = false;
        throw;
    }
    context->login_pending = false;
    // By now the add request has been answered, so only the sign-in failed; the hint tells the
    // user how to repeat that step alone.
    if (failure) throw Error("OAuth login failed: " + failure->full() + "\n" + hint);
    context->console.print("OAuth login completed.\n");
}

asio::awaitable<void> execute(Client& client, McpCommand command, std::shared_ptr<Context> context) {
    co_await request(client, "initialize", initialize_params(terminal_detect::detect_from(terminal_detect::Env{})));
    // `notify` returns its failure as a value; it is thrown here so that it takes the same road as
    // a failed request.
    if (auto sent = client.notify("initialized", Json::object()); !sent) throw sent.error();

    if (auto* remove = std::get_if<Remove>(&command)) {
        Json params = Json::object();
        params["name"] = remove->name;
        const Json result = co_await request(client, "mcp_catalog/remove", std::move(params));
        context->console.print(true_member(result, "removed")
                                   ? fmt::format("Removed MCP server `{}`.\n", remove->name)
                                   : fmt::format("MCP server `{}` is not configured in the user config.\n",
                                                 remove->name));
        co_return;
    }
    // `Add` is the one alternative left. A third one in `McpCommand` would make this `std::get`
    // throw unless it gets its own branch above.
    co_await add(client, std::move(std::get<Add>(command)), std::move(context));
}

asio::awaitable<void> run_command(McpCommand command, Launch launch, Console console) {
    auto ex = co_await asio::this_coro::executor;
    // Set up before the child is spawned, so that a shutdown signal is already being watched for
    // while the child runs.
    auto shutdown = server::signal::install(ex);
    auto spawned = Client::spawn(ex, launch);
    // Set before the operation starts, so no request goes out while callbacks could still be
    // accepted.
    spawned.client->set_deny_callbacks(true);

    auto context = std::make_shared<Context>();
    context->console = console;
    auto [done_tx, done_rx] = rt::oneshot<std::exception_ptr>();
    rt::ScopedTask operation(
        rt::spawn(ex, execute_task(spawned.client, std::move(command), context, std::move(done_tx))));

    rt::Pending<void> signal(ex, [&shutdown] { return shutdown.wait(); });
    bool interrupted = false;
    // Has three states: empty while the operation runs, a null pointer after success, and a set
    // pointer after a failure.
    std::optional<std::exception_ptr> outcome;
    std::optional<Error> write_failure;
    rt::Select select(ex);
    // The select is biased and the handlers are registered in order of preference: the interrupt
    // first, then notifications, so a waiting URL is handled before the operation's end.
    select.on_ready(signal, [&](std::monostate) { interrupted = true; });
    select.on_recv(spawned.notifications, [&](server::process::Notification note) {
        try {
            on_notification(note, *context);
        } catch (const Error& e) {
            // Stored, not thrown, so that the loop ends in the ordinary way and the error is
            // raised outside the handler.
            write_failure = e;
        }
    });
    select.on_oneshot(done_rx, [&](std::optional<std::exception_ptr> done) {
        // An empty `done` means the sender went away without a value; it is turned into an error
        // so that it cannot pass for success.
        outcome = done ? *done : std::make_exception_ptr(Error("the command ended without a result"));
    });
    while (!interrupted && !outcome && !write_failure) co_await select.next();

    // The child's group is killed when `spawned` goes away, without a grace period.
    if (write_failure) throw *write_failure;

    // The operation is stopped before its input pipe is closed, so it cannot go on writing
    // requests to a child that is shutting down.
    operation.handle().abort();
    spawned.client->close_stdin();
    co_await server::child::ChildHandle::wait_with_grace(std::move(spawned.child));
    // Tested before `outcome` is dereferenced, because after an interrupt it may still be empty.
    if (interrupted) throw Error("interrupted");
    if (*outcome) std::rethrow_exception(*outcome);
}

asio::awaitable<int> run(McpCommand command, Launch launch, Console console) {
    std::string failure;
    try {
        co_await run_command(std::move(command), std::move(launch), console);
        co_return 0;
    } catch (const Error& e) {
        // Caught ahead of `std::exception` to keep the causes: a remove that times out prints
        // "qarv mcp: mcp_catalog/remove timed out: deadline has elapsed".
        failure = e.full();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The failure often quotes the app-server's error message.
    const std::string line = "qarv mcp: " + console::outside_text(failure, console::is_terminal(console.err)) + "\n";
    // Written directly because `Console::print` goes to `out` and throws; a failure here changes
    // nothing, as the status is 1 either way.
    std::fwrite(line.data(), 1, line.size(), console.err);
    std::fflush(console.err);
    co_return 1;
}

}  // namespace qarv::mcp_command
