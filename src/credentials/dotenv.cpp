/*
 * Copies the entries of the `.env` file in the program home into the process environment and
 * records which names it set. load_dotenv_values() reads and checks the whole text, parse() cuts
 * it into lines, parse_value() and unescape_dotenv() produce each final value, and apply_entries()
 * sets what the environment lacks. The recorded names are the state that load, query and clear
 * share. A malformed line costs that line alone, while an unreadable or non-UTF-8 file sets
 * nothing.
 */
#include "credentials/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/env.hpp"
#include "common/secrets.hpp"
#include "common/text.hpp"
#include "utils/paths.hpp"

namespace qarv::credentials::dotenv {
namespace {

// The names are the process's private variables: no child is started with them.
void replace_set_keys(std::vector<std::string> keys) { set_private_variables(std::move(keys)); }

// Position of the closing quote in `raw` (which starts with the opening quote), or npos.
std::size_t closing_quote(std::string_view raw, char quote) {
    // Starts at 1, past the opening quote. In `"a\"b"` the pair at index 2 is stepped over and the
    // result is 5.
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == quote) {
            ++i;  // an escaped quote is stepped over as a pair
        } else if (raw[i] == quote) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// Backslash and single quote are unescaped under either quote, the double quote and the control
// letters only between double quotes: `\n` becomes a line feed in "..." and stays two characters
// in '...'.
std::string unescape_dotenv(std::string_view inner, char quote) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        // A backslash that ends the text has nothing to escape and is kept.
        if (c != '\\' || i + 1 == inner.size()) {
            out += c;
            continue;
        }
        char next = inner[++i];
        if (next == '\\' || next == '\'') {
            out += next;
        } else if (next == '"' && quote == '"') {
            out += '"';
        } else if (quote == '"' && std::string_view("abfnrtv").find(next) != std::string_view::npos) {
            switch (next) {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: out += '\v'; break;
            }
        } else {
            // An unknown escape keeps its backslash: `\d` stays `\d`.
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::optional<std::string> parse_value(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    std::string value;
    if (raw.front() == '"' || raw.front() == '\'') {
        char quote = raw.front();
        if (raw.size() == 1) return std::nullopt;
        std::size_t close = closing_quote(raw, quote);
        if (close == std::string_view::npos) return std::nullopt;
        // After the closing quote only white space or a comment may follow: `"a" # x` gives a,
        // `"a"b` skips the line.
        std::string_view rest = text::trim_start(raw.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') return std::nullopt;
        value = unescape_dotenv(raw.substr(1, close - 1), quote);
    } else {
        std::string_view v = raw;
        // Starting at 1 makes a leading `#` part of the value. `a#b` is kept whole, `a # b` is cut
        // to `a`.
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] != '#') continue;
            std::size_t ws = text::trailing_space_len(raw.substr(0, i));
            if (ws) {
                v = text::trim_end(raw.substr(0, i - ws));
                break;
            }
        }
        value = std::string(v);
    }
    // Covers a quoted `""` too, so no entry from parse() has an empty value.
    if (value.empty()) return std::nullopt;
    return value;
}

std::vector<Entry> parse(std::string_view input) {
    std::vector<Entry> entries;
    while (!input.empty()) {
        std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        // Consumes the line before any `continue` below, which is what ends the loop; a last line
        // without a newline takes the whole rest.
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line.remove_prefix(7);
        // The first `=` splits, so `A=b=c` gives key A and value b=c.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = text::trim(line.substr(0, eq));
        if (key.empty()) continue;
        auto value = parse_value(text::trim(line.substr(eq + 1)));
        if (!value) continue;
        entries.emplace_back(std::string(key), std::move(*value));
    }
    return entries;
}

std::vector<std::string> apply_entries(const std::vector<Entry>& entries) {
    std::vector<std::string> set;
    for (const auto& [key, value] : entries) {
        // Every value of the file may be a credential: none is ever logged or reported.
        secrets::remember(value);
        // The environment cannot hold a NUL; such an entry is skipped.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
        // Unset and empty variables are both filled. A repeated key finds the value set by its
        // first entry and is skipped.
        const char* current = std::getenv(key.c_str());
        if (current && *current) continue;
        if (::setenv(key.c_str(), value.c_str(), 1) == 0) set.push_back(key);
    }
    return set;
}

// Every early exit also replaces the remembered names, so no list from a previous load survives a
// failed one.
void load_dotenv_values() {
    auto home = utils::paths::qarv_home();
    if (!home) return replace_set_keys({});
    std::ifstream in(*home / ".env", std::ios::binary);
    if (!in) return replace_set_keys({});
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !text::is_valid_utf8(content)) return replace_set_keys({});
    replace_set_keys(apply_entries(parse(content)));
}

std::vector<std::string> dotenv_set_keys() { return private_variables(); }

// Forgets the names only; the variables stay in the environment.
void clear_dotenv_set_keys() { replace_set_keys({}); }

}  // namespace qarv::credentials::dotenv
