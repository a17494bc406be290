// The `.env` file in the program home: credentials copied into our own process
// environment once at start-up.
//
// The load remembers which variables it set as the process's private variables
// (common/env.hpp): every child is spawned with exactly those names removed, so
// it sees the environment the user started us with. Every value of the file is
// remembered as a secret (common/secrets.hpp). The file is never written.
//
// Syntax, one entry per line: `KEY=value`, an optional `export ` prefix, `#`
// comments (inline only after white space), single- or double-quoted values
// with backslash escapes. Lines that break the rules are skipped; the first
// occurrence of a key wins; a variable already set to a non-empty value is
// left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::credentials::dotenv {

using Entry = std::pair<std::string, std::string>;

// Reads `.env` from the program home and applies it; replaces the remembered keys.
void load_dotenv_values();

// The names the last load put into the environment, in the order they were set.
std::vector<std::string> dotenv_set_keys();
void clear_dotenv_set_keys();

// Parses the file's text into (key, value) pairs in file order.
std::vector<Entry> parse(std::string_view text);
// One line's raw value (already trimmed) to its value, or nothing to skip the line.
std::optional<std::string> parse_value(std::string_view raw);
// Decodes the text between the quotes of a value quoted with `quote`.
std::string unescape_dotenv(std::string_view inner, char quote);

// Applies parsed entries to the environment and returns the keys that were set.
std::vector<std::string> apply_entries(const std::vector<Entry>& entries);

}  // namespace qarv::credentials::dotenv
