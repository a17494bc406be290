// `qarv mcp add ...` and `qarv mcp remove NAME`: change the user's MCP server
// configuration through a short-lived app-server child, without a session.
//
//   int status = co_await mcp_command::run(command, launch);   // 0, or 1 after
//                                                              // "qarv mcp: {error}"
//
// One run: install the shutdown signals, spawn the child (callbacks denied by
// the client itself), then one biased select over the shutdown signal, the
// app-server's notifications and the command's own operation (`execute`:
// initialize, initialized, then the add or remove). A sign-in URL announced by
// "mcp_catalog/authUrl" while this command's login request is pending is
// printed and, for http and https, opened; every other notification is dropped.
// Afterwards the child's input is closed and it gets its grace period.
//
// Text from the app-server (the sign-in URL, the saved name) is printed with
// every C0 and C1 control and DEL written as a visible \u{..} escape; a URL
// holding one is not opened. The failure line, which often quotes an error of
// the app-server, is cleaned of control characters when `err` is a terminal
// (console::outside_text).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "mcp/add_args.hpp"
#include "rt/time.hpp"
#include "server/json.hpp"
#include "server/process.hpp"

namespace qarv::mcp_command {

using server::json::Json;
using server::process::Client;
using server::process::Launch;

using Add = mcp::add_args::AddArgs;
struct Remove {
    std::string name;
    bool operator==(const Remove&) const = default;
};
using McpCommand = std::variant<Add, Remove>;

// The client information sent with "initialize".
inline constexpr std::string_view kClientName = "qarv_mcp";
inline constexpr std::string_view kClientVersion = "2.26.0";

// Time limits: every request but the login, and the login.
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kLoginTimeout{300};

struct Limits {
    rt::Clock::duration request = kRequestTimeout;
    rt::Clock::duration login = kLoginTimeout;
};
// The limits in force: the constants unless a ScopedLimits is alive (tests shorten them).
Limits limits();

class ScopedLimits {
public:
    explicit ScopedLimits(Limits limits);
    ~ScopedLimits();
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

private:
    std::optional<Limits> previous_;
};

// Where the command writes its lines. A failed write or flush of `out` throws
// qarv::Error ("write standard output", cause: the OS error).
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;

    void print(std::string_view text) const;
};

// What the select loop and the operation share.
struct Context {
    Console console;
    bool login_pending = false;  // this command's "mcp_catalog/login" awaits its reply
};

// Runs the command; 0 on success, else writes "qarv mcp: {error with its
// causes joined by ": "}" and a line end to `console.err` and returns 1.
asio::awaitable<int> run(McpCommand command, Launch launch, Console console = {});
// The whole sequence; throws qarv::Error.
asio::awaitable<void> run_command(McpCommand command, Launch launch, Console console = {});
// initialize, initialized, then the subcommand's work; throws qarv::Error.
asio::awaitable<void> execute(Client& client, McpCommand command, std::shared_ptr<Context> context);
asio::awaitable<void> add(Client& client, Add args, std::shared_ptr<Context> context);
// Client::request under the request limit; on expiry "{method} timed out",
// caused by "deadline has elapsed".
asio::awaitable<Json> request(Client& client, std::string method, Json params);

// The params of "initialize", with `terminal` as the terminal emulator.
Json initialize_params(std::string terminal);
// The params of "mcp_catalog/add"; `login` is not sent.
Json add_params(const Add& args);
// `text` with every C0 and C1 control and DEL as \u{hex}.
std::string visible(std::string_view text);
// True for an http or https URL without a control character: one that may be opened.
bool may_open(std::string_view url);

}  // namespace qarv::mcp_command
