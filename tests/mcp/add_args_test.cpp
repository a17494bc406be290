/*
 * Checks how the text after `/mcp add` turns into an AddArgs record or an error message. A table
 * pairs input lines with either the whole record expected or the exact error text, and one loop
 * compares the parser's answer with whichever of the two a row holds. Comparing whole records
 * means that a field changed by accident fails the row too. Transport names and the help text have
 * short tests of their own.
 */
#include "mcp/add_args.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace qarv::mcp::add_args {
namespace {

// Comes from the code under test, so the rows using it check when the usage text is the answer,
// not how it is worded.
const std::string kUsage(add_usage());

// Builds an expected record from the defaults, the URL and an optional change; a lambda passed
// here must capture nothing, or it would not convert to the function pointer. Without a change it
// pins the defaults: `U --transport streamable-http` must equal `with("U")`, so that transport is
// also the default.
AddArgs with(std::string url, void (*change)(AddArgs&) = nullptr) {
    AddArgs a;
    a.url = std::move(url);
    if (change) change(a);
    return a;
}

// A repeated `--transport` is reported even when its second value is missing. A value starting
// with `--` counts as missing, while `-` and `-x` are taken as values, and an explicitly empty
// value is kept. A backslash escapes nothing, so in `a\'b` the quote opens a part that never
// closes.
TEST(AddArgs, ParseAddArgs) {
    struct {
        std::string input;
        std::variant<AddArgs, std::string> expected;  // the record, or the error text
    } cases[] = {
        {"U --name 'My Server' --scope read --scope write",
         with("U", [](AddArgs& a) { a.name = "My Server", a.scopes = {"read", "write"}; })},
        {"U --transport HTTP", "Unsupported MCP transport: HTTP. Use http or streamable-http."},
        {"U --transport http", with("U", [](AddArgs& a) { a.transport = "http"; })},
        {"U --transport streamable-http", with("U")},
        {"U --name a --name b", "Usage: /mcp add accepts --name only once."},
        {"U --transport http --transport http", "Usage: /mcp add accepts --transport only once."},
        {"U --transport http --transport", "Usage: /mcp add accepts --transport only once."},
        {"U --name", "Usage: /mcp add --name <alias>"},
        {"U --name --no-login", "Usage: /mcp add --name <alias>"},
        {"U --scope", "Usage: /mcp add --scope <scope>"},
        {"U --transport --x", "Usage: /mcp add --transport <http|streamable-http>"},
        {"U --name --", "Usage: /mcp add --name <alias>"},
        {"U --name -", with("U", [](AddArgs& a) { a.name = "-"; })},
        {"U --name -x", with("U", [](AddArgs& a) { a.name = "-x"; })},
        {"U --name ''", with("U", [](AddArgs& a) { a.name = ""; })},
        {"U --scope \"\"", with("U", [](AddArgs& a) { a.scopes = {""}; })},
        {"U --help", "Unknown /mcp add option: --help"},
        {"U --Name x", "Unknown /mcp add option: --Name"},
        {"U --name=x", "Unknown /mcp add option: --name=x"},
        {"U --", "Unknown /mcp add option: --"},
        {"-v U", kUsage},
        {"U V", kUsage},
        {"U 'unclosed", "Invalid /mcp add arguments: No closing quotation"},
        {"U \"it's", "Invalid /mcp add arguments: No closing quotation"},
        {R"(a"b c"d)", with("ab cd")},
        {R"('say "hi"')", with("say \"hi\"")},
        {R"(C:\dir\x --name a\'b)", "Invalid /mcp add arguments: No closing quotation"},  // no escapes
        {R"(C:\dir\x --name a\b)", with(R"(C:\dir\x)", [](AddArgs& a) { a.name = R"(a\b)"; })},
        {"", kUsage},
        {" \t\n ", kUsage},
        {"--no-login", kUsage},
        {"--no-login U --no-login", with("U", [](AddArgs& a) { a.login = false; })},
        {"U --allow-insecure-http --allow-insecure-http", with("U", [](AddArgs& a) { a.allow_insecure_http = true; })},
        {"''", with("")},
        {"-", with("-")},
        // Unicode white space separates, outside quotes only.
        {"U\u00a0--name\u3000x", with("U", [](AddArgs& a) { a.name = "x"; })},
        {"U\u2028--no-login\u0085", with("U", [](AddArgs& a) { a.login = false; })},
        {"'U\u00a0V'", with("U\u00a0V")},
        {"U\u200b", with("U\u200b")},  // a zero-width space is not white space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_add_args(c.input);
        if (const auto* expected = std::get_if<AddArgs>(&c.expected)) {
            // Must stop the test before the dereference below, since a failed parse holds no
            // record.
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(AddArgs, TransportIsExact) {
    for (std::string ok : {"http", "streamable-http"}) EXPECT_EQ(parse_transport(ok), ok);
    // The error repeats the refused text unchanged, so the empty string gives `Unsupported MCP
    // transport: . Use http or streamable-http.`
    for (std::string bad : {"", "Http", " http", "http ", "sse", "streamable_http"})
        EXPECT_EQ(parse_transport(bad).error(), "Unsupported MCP transport: " + bad + ". Use http or streamable-http.");
}

TEST(AddArgs, HelpText) {
    // Neighbouring literals join into one string, so the usage is a single line of output although
    // it spans two literals here.
    EXPECT_EQ(add_help(),
              "Usage: /mcp add <url> [--name <alias>] [--scope <scope> ...] [--transport <http|streamable-http>] "
              "[--no-login] [--allow-insecure-http]\n\n"
              "OAuth-only shortcut for hosted MCP servers.\n"
              "Defaults to streamable-http; pass --transport http for servers documented with\n"
              "HTTP transport.\n"
              "Pass --allow-insecure-http to allow a plaintext http:// URL on a non-localhost\n"
              "host, such as a server on the LAN.\n"
              "For API-key/static auth, edit config.toml.");
}

}  // namespace
}  // namespace qarv::mcp::add_args
