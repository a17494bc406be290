/*
 * Turns the text typed after `/mcp add` into an AddArgs record, or into an error text for the
 * user. parse_add_args drives the work: split_args first cuts the text into words and strips the
 * quotes, then one pass over the words fills the record, asking option_value for the word after an
 * option and parse_transport to check a transport. The first failure ends the parse, and no partly
 * filled record is returned. No state is kept between calls.
 */
#include "mcp/add_args.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace qarv::mcp::add_args {

namespace {

constexpr std::string_view kUsage =
    "Usage: /mcp add <url> [--name <alias>] [--scope <scope> ...] [--transport <http|streamable-http>] "
    "[--no-login] [--allow-insecure-http]";

constexpr std::string_view kDescription =
    "OAuth-only shortcut for hosted MCP servers.\n"
    "Defaults to streamable-http; pass --transport http for servers documented with\n"
    "HTTP transport.\n"
    "Pass --allow-insecure-http to allow a plaintext http:// URL on a non-localhost\n"
    "host, such as a server on the LAN.\n"
    "For API-key/static auth, edit config.toml.";

tl::unexpected<std::string> usage() { return tl::unexpected(std::string(kUsage)); }

}  // namespace

std::string_view add_usage() { return kUsage; }

std::string add_help() { return std::string(kUsage) + "\n\n" + std::string(kDescription); }

tl::expected<std::string, std::string> parse_transport(std::string_view value) {
    if (value == "http" || value == "streamable-http") return std::string(value);
    return tl::unexpected("Unsupported MCP transport: " + std::string(value) + ". Use http or streamable-http.");
}

// Walks the text once, with `quote` holding the open quote mark or 0 outside quotes. Quotes only
// turn white space into content; they do not end a word, so `a'b c'd` gives the single word `ab
// cd`. Inside one kind of quote the other kind is plain text.
tl::expected<std::vector<std::string>, std::string> split_args(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word: `--name ''` yields two words, the second empty,
    // while a run of spaces yields none.
    bool started = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (quote == 0) {
            // The same White_Space test the .env reader trims with.
            if (const std::size_t space = text::leading_space_len(text.substr(i))) {
                if (started) words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // word is collected.
                word.clear();
                started = false;
                i += space;
                continue;
            }
            if (text[i] == '\'' || text[i] == '"') {
                quote = text[i];
                started = true;
                ++i;
                continue;
            }
        } else if (text[i] == quote) {
            quote = 0;
            ++i;
            continue;
        }
        // One character (or one invalid byte run) taken whole.
        const std::size_t len = utf8::decode(text, i).len;
        word.append(text.substr(i, len));
        started = true;
        i += len;
    }
    if (quote != 0) return tl::unexpected(std::string("Invalid /mcp add arguments: No closing quotation"));
    if (started) words.push_back(std::move(word));
    return words;
}

// Quotes are already gone by now, so a quoted `'--x'` is refused as a value too, while `-x` and an
// empty word pass. The caller must step over the value itself.
tl::expected<std::string, std::string> option_value(const std::vector<std::string>& words, std::size_t at,
                                                    std::string_view option, std::string_view placeholder) {
    if (at + 1 >= words.size() || (words[at + 1].size() >= 2 && words[at + 1].starts_with("--")))
        return tl::unexpected("Usage: /mcp add " + std::string(option) + " " + std::string(placeholder));
    return words[at + 1];
}

tl::expected<AddArgs, std::string> parse_add_args(std::string_view text) {
    auto split = split_args(text);
    if (!split) return tl::unexpected(std::move(split.error()));
    const std::vector<std::string>& words = *split;
    if (words.empty()) return usage();

    AddArgs out;
    std::optional<std::string> url;
    // The record's transport starts with a default, so its value cannot show whether the option
    // was already seen; this flag can, even when the default was named explicitly.
    bool transport_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--name") {
            if (out.name) return tl::unexpected(std::string("Usage: /mcp add accepts --name only once."));
            auto value = option_value(words, i, "--name", "<alias>");
            if (!value) return tl::unexpected(std::move(value.error()));
            out.name = std::move(*value);
            // Skips the value just read; otherwise the next pass would take it for a URL.
            ++i;
        } else if (word == "--scope") {
            auto value = option_value(words, i, "--scope", "<scope>");
            if (!value) return tl::unexpected(std::move(value.error()));
            out.scopes.push_back(std::move(*value));
            ++i;
        } else if (word == "--transport") {
            if (transport_given)
                return tl::unexpected(std::string("Usage: /mcp add accepts --transport only once."));
            auto value = option_value(words, i, "--transport", "<http|streamable-http>");
            if (!value) return tl::unexpected(std::move(value.error()));
            auto transport = parse_transport(*value);
            if (!transport) return tl::unexpected(std::move(transport.error()));
            out.transport = std::move(*transport);
            transport_given = true;
            ++i;
        } else if (word == "--no-login") {
            out.login = false;
        } else if (word == "--allow-insecure-http") {
            out.allow_insecure_http = true;
        } else if (word.starts_with("--")) {
            return tl::unexpected("Unknown /mcp add option: " + word);
        } else if (!url) {
            // Words with a single leading dash also land here, since only `--` marks an option.
            url = word;
        } else {
            return usage();
        }
    }
    if (!url) return usage();
    out.url = std::move(*url);
    return out;
}

}  // namespace qarv::mcp::add_args
