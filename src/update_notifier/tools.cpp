/*
 * Builds and runs command-line tools for the update notifier. tool_command resolves the program on
 * the configured search path and prepares its environment; run adds the timed execution and folds
 * a failed lookup into the same error type as a failed run. error_text and text_of turn the
 * results into text for messages and parsing.
 */
#include "update_notifier/tools.hpp"

#include <cstdlib>

#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "server/json.hpp"
#include "update_notifier/update.hpp"

namespace qarv::update_notifier::tools {

namespace fs = std::filesystem;

Settings Settings::from_process() {
    Settings s;
    if (const char* path = std::getenv("PATH")) s.search_path = path;
    // The error-code overload keeps an unreadable link from throwing; executable then stays empty,
    // and uv_oracle::this_install_receipt finds no receipt.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) s.executable = std::move(exe);
    return s;
}

tl::expected<server::child::Command, std::error_code> tool_command(
    const Settings& settings, std::string_view name, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> extra_env) {
    auto program = subprocess::find_program(name, settings.search_path);
    if (!program) return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    server::child::Command command;
    command.program = std::move(*program);
    command.args = std::move(args);
    command.cwd = fs::path("/");
    update::plain_output_env(command);
    for (auto& [key, value] : extra_env) {
        // Matching on the key plus "=" replaces an entry of the same name but spares longer names:
        // "PATH" removes "PATH=/bin", not "PATHS=1". This runs after plain_output_env, so
        // extra_env wins over its settings too.
        std::erase_if(*command.env, [&](const std::string& e) { return e.starts_with(key + "="); });
        command.env->push_back(key + "=" + value);
    }
    return command;
}

// The parameters are taken by value so that they live in the coroutine frame until the tool ends.
asio::awaitable<tl::expected<server::child::ToolOutput, server::child::ToolError>> run(
    Settings settings, std::string name, std::vector<std::string> args, std::chrono::milliseconds timeout,
    std::vector<std::pair<std::string, std::string>> extra_env) {
    auto command = tool_command(settings, name, std::move(args), std::move(extra_env));
    if (!command)
        co_return tl::unexpected(server::child::ToolError{server::child::ToolFailure::NotStarted, command.error()});
    co_return co_await server::child::run_tool(std::move(*command), timeout);
}

std::string error_text(const server::child::ToolError& error) {
    switch (error.failure) {
        case server::child::ToolFailure::NotStarted: return error.error.message();
        case server::child::ToolFailure::TimedOut: return "timed out";
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators.
        case server::child::ToolFailure::NoStatus: break;
    }
    return "the command's status could not be read";
}

std::string text_of(std::string_view bytes) {
    return std::string(text::trim(server::json::to_valid_utf8(bytes)));
}

}  // namespace qarv::update_notifier::tools
