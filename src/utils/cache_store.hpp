// The cache file `cache.toml` in the program home: small facts remembered
// between runs, one top-level table per feature.
//
// Edits keep the document's formatting: the original text is spliced, so
// comments, spacing, key order and other features' tables survive byte for
// byte. New tables are appended at the end; new keys at the end of their table;
// new values take the default form (basic strings, decimal integers, one-line
// arrays). The file is replaced through a temporary file and a rename, so an
// interrupted write never leaves it torn; a malformed file is never written.
//
// One process-wide lock serialises every read and read-modify-write. It is not
// re-entrant: code holding `file_lock()` calls only `read_for_write`,
// `section_mut`, `insert_section`, `set_string_list` and `store`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>
#include <toml++/toml.h>

#include "common/error.hpp"

namespace qarv::utils::cache_store {

using SectionValue = std::variant<std::string, std::int64_t>;

// A document being edited: the file's text and its parsed form, kept in step.
class Document {
public:
    Document() = default;
    // Parses `text`; fails with the parser's message when it is not valid TOML.
    static tl::expected<Document, std::string> parse(std::string text);

    const std::string& text() const { return text_; }
    const toml::table& table() const { return parsed_; }

private:
    friend class Section;
    friend std::optional<class Section> section_mut(Document& doc, std::string_view name);
    void replace(std::size_t begin, std::size_t end, std::string_view with);

    std::string text_;
    toml::table parsed_;
};

// A standard (header-form) top-level table of a document, open for editing.
class Section {
public:
    // Sets `key`: an existing key keeps its place and gets the new value text,
    // a new key is appended at the end of the table.
    void set(std::string_view key, const SectionValue& value);
    void set_string_list(std::string_view key, const std::vector<std::string>& items);

private:
    friend std::optional<Section> section_mut(Document& doc, std::string_view name);
    Section(Document& doc, std::string name) : doc_(&doc), name_(std::move(name)) {}
    void set_raw(std::string_view key, const std::string& value_text);

    Document* doc_;
    std::string name_;
};

std::optional<std::filesystem::path> cache_file();
std::mutex& file_lock();

// Reads (each takes the lock).
std::optional<toml::table> read();
std::optional<std::string> read_string(std::string_view table, std::string_view key);
std::optional<std::int64_t> read_int(std::string_view table, std::string_view key);
std::optional<std::vector<std::string>> read_string_list(std::string_view table, std::string_view key);
// A copy of a header-form top-level table; an inline table or other value gives nothing.
std::optional<toml::table> read_section(std::string_view table);

// Writes (each takes the lock).
tl::expected<void, Error> write_section(std::string_view table,
                                        const std::vector<std::pair<std::string, SectionValue>>& entries);
void write_string_list(std::string_view table, std::string_view key, const std::vector<std::string>& items);

// The building blocks for owners that edit several keys at once (hold file_lock()).
tl::expected<Document, Error> read_for_write();
// The top-level table `name`, appended empty when absent; nothing when the name
// holds something other than a header-form table.
std::optional<Section> section_mut(Document& doc, std::string_view name);
void insert_section(Document& doc, std::string_view table,
                    const std::vector<std::pair<std::string, SectionValue>>& entries);
tl::expected<void, Error> store(const Document& doc);

// Formats a string as a TOML basic string.
std::string quote_basic(std::string_view s);

}  // namespace qarv::utils::cache_store
