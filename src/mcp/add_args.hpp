// Adding a hosted MCP server: the one record that the command line
// (`qarv mcp add`) and the slash command (`/mcp add ...`) both fill.
//
//   auto args = add_args::parse_add_args("https://x.test/mcp --name 'My Srv' --no-login");
//   if (!args) show(args.error());          // the text is meant for the user as it is
//   auto t = add_args::parse_transport("http");   // "http", or the unsupported-transport text
//
// `parse_add_args` has its own splitter (`split_args`: Unicode white space
// separates, single and double quotes join, no escape character) and its own
// option reader; the command line uses its parser's rules and only shares
// `parse_transport` for the value of --transport.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace qarv::mcp::add_args {

inline constexpr std::string_view kDefaultTransport = "streamable-http";

struct AddArgs {
    std::string url;                  // passed on unchanged
    std::optional<std::string> name;  // absent: the app-server derives one from the URL
    std::vector<std::string> scopes;  // in the order given
    std::string transport = std::string(kDefaultTransport);  // "http" or "streamable-http"
    bool login = true;
    bool allow_insecure_http = false;
    bool operator==(const AddArgs&) const = default;
};

// Exactly "http" or "streamable-http", returned as given; otherwise
// "Unsupported MCP transport: {value}. Use http or streamable-http."
tl::expected<std::string, std::string> parse_transport(std::string_view value);

// The words of `text`, or "Invalid /mcp add arguments: No closing quotation".
tl::expected<std::vector<std::string>, std::string> split_args(std::string_view text);

// The value after `words[at]`, the option `option`: the next word unless there
// is none or it is two or more characters long and begins with "--"; then
// "Usage: /mcp add {option} {placeholder}".
tl::expected<std::string, std::string> option_value(const std::vector<std::string>& words, std::size_t at,
                                                    std::string_view option, std::string_view placeholder);

// Everything after "/mcp add", read into the record; the first failure's text
// otherwise.
tl::expected<AddArgs, std::string> parse_add_args(std::string_view text);

// The usage line of `/mcp add`.
std::string_view add_usage();
// The help text of `/mcp add`: the usage line, an empty line, the description.
std::string add_help();

}  // namespace qarv::mcp::add_args
