/*
 * Reads and edits a TOML cache file while leaving the text around each edit alone. A Document
 * pairs the raw text with its parse: the parse tells where a table or value sits, the text is
 * spliced there, and the result is parsed again. Writers hold one lock while they load the
 * document, open a Section, set keys and store the text. Readers take the same lock and turn every
 * failure into an empty result, whereas loading for a write reports errors so that an unreadable
 * file is not overwritten.
 */
#include "utils/cache_store.hpp"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/log.hpp"
#include "utils/paths.hpp"

namespace qarv::utils::cache_store {
namespace {

constexpr std::string_view kTarget = "qarv_rs::utils::cache_store";

using log::Level;

// Byte offset of the start of each line (1-based lines map to index line-1).
std::vector<std::size_t> line_starts(const std::string& text) {
    // Text that ends in a newline gets one more entry, equal to the text's size, for the empty
    // last line: "a\nb\n" gives 0, 2, 4. set_raw relies on this to append at the end of the file.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// Byte offset of a parser position (1-based line, 1-based column in code points).
std::size_t offset_of(const std::string& text, const std::vector<std::size_t>& starts,
                      toml::source_position pos) {
    // A position outside the text maps to its end, so the result can be used as a splice offset.
    if (pos.line == 0 || pos.line > starts.size()) return text.size();
    std::size_t i = starts[pos.line - 1];
    // Columns count code points while the splice needs bytes, so each step also skips UTF-8
    // continuation bytes. In "é = 1" the digit is at column 5 and at byte offset 5, because é
    // takes two bytes. A column past the end of the line stops at its newline.
    for (std::size_t col = 1; col < pos.column && i < text.size() && text[i] != '\n'; ++col) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::string_view line_text(const std::string& text, const std::vector<std::size_t>& starts,
                           std::size_t line) {
    if (line == 0 || line > starts.size()) return {};
    std::size_t b = starts[line - 1];
    // The next line's start less one leaves out the newline; the last line runs to the end of the
    // text.
    std::size_t e = line < starts.size() ? starts[line] - 1 : text.size();
    std::string_view v(text.data() + b, e - b);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return v;
}

// True when `line` is the header `[name]` (a comment may follow).
bool is_header_of(std::string_view line, std::string_view name) {
    line = text::trim(line);
    // A second bracket marks an array of tables, which is not a header of this kind.
    if (line.size() < 2 || line[0] != '[' || line[1] == '[') return false;
    auto close = line.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view key = text::trim(line.substr(1, close - 1));
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
        key = key.substr(1, key.size() - 2);
    std::string_view rest = text::trim(line.substr(close + 1));
    return key == name && (rest.empty() || rest.front() == '#');
}

// Finds a top-level table that has its own [name] line. The parse alone cannot settle this, since
// a lone [a.b] also creates a table a, so the source line is compared as well. The returned
// pointer belongs to the document's parse and is invalid after the next replace().
const toml::table* header_table(const Document& doc, std::string_view name, std::size_t* header_line) {
    const toml::node* node = doc.table().get(name);
    if (!node) return nullptr;
    const toml::table* tbl = node->as_table();
    if (!tbl || tbl->is_inline()) return nullptr;
    auto starts = line_starts(doc.text());
    std::size_t line = tbl->source().begin.line;
    if (!is_header_of(line_text(doc.text(), starts, line), name)) return nullptr;
    if (header_line) *header_line = line;
    return tbl;
}

Error io_error(std::string message) { return Error(std::move(message)); }

// Works on the private copy of the table that read() returns, so `get` must return its value by
// copy. Inline tables are accepted here, unlike in read_section.
template <typename T>
std::optional<T> read_value(std::string_view table, std::string_view key,
                            std::optional<T> (*get)(const toml::node&)) {
    auto doc = read();
    if (!doc) return std::nullopt;
    const toml::node* tbl = doc->get(table);
    if (!tbl || !tbl->is_table()) return std::nullopt;
    const toml::node* value = tbl->as_table()->get(key);
    if (!value) return std::nullopt;
    return get(*value);
}

}  // namespace

tl::expected<Document, std::string> Document::parse(std::string text) {
    Document doc;
    try {
        doc.parsed_ = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return tl::unexpected(std::string(e.description()));
    }
    // The text is moved in only after parsing succeeds, so a returned document has text and parse
    // that agree.
    doc.text_ = std::move(text);
    return doc;
}

// Replaces the bytes from begin up to, but not including, end. The new parse invalidates node
// pointers, line starts and offsets taken earlier, so callers work out the whole edit first and
// look things up again for the next one.
void Document::replace(std::size_t begin, std::size_t end, std::string_view with) {
    text_.replace(begin, end - begin, with);
    // Every edit writes well-formed TOML; the parse keeps the positions in step.
    parsed_ = toml::parse(text_);
}

std::string quote_basic(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {
// A key or table name as TOML writes it: bare when it can be, else quoted.
std::string toml_key(std::string_view key) {
    // An empty name is not valid as a bare key, so it is written as a pair of quotes.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : quote_basic(key);
}
}  // namespace

// Takes value text that is already valid TOML, because it is spliced in as it stands. When the
// section's table cannot be found in header form, nothing changes.
void Section::set_raw(std::string_view key, const std::string& value_text) {
    std::size_t header_line = 0;
    const toml::table* tbl = header_table(*doc_, name_, &header_line);
    if (!tbl) return;
    const std::string& text = doc_->text();
    auto starts = line_starts(text);
    if (const toml::node* existing = tbl->get(key)) {
        // A sub-table of the same name is not a value this table can overwrite.
        if (existing->is_table() && !existing->as_table()->is_inline()) return;
        auto region = existing->source();
        // Only the value's own span is replaced, so the key, its spacing and a comment after the
        // value stay.
        std::size_t b = offset_of(text, starts, region.begin);
        std::size_t e = offset_of(text, starts, region.end);
        doc_->replace(b, e, value_text);
        return;
    }
    // Append after the last line that holds a value of this table.
    std::size_t last = header_line;
    for (const auto& [k, v] : *tbl) {
        // A sub-table with its own header lies under that header; counting its lines would place
        // the new key in the wrong table.
        if (v.is_table() && !v.as_table()->is_inline()) continue;
        // The end line is used because a value such as an array may span several lines.
        last = std::max<std::size_t>(last, v.source().end.line);
    }
    std::string line = toml_key(key) + " = " + value_text + "\n";
    std::size_t at;
    if (last < starts.size()) {
        at = starts[last];
    } else {
        at = text.size();
        // A last line without a newline must be closed first, or the new key would join it.
        if (!text.empty() && text.back() != '\n') line.insert(line.begin(), '\n');
    }
    doc_->replace(at, at, line);
}

void Section::set(std::string_view key, const SectionValue& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        set_raw(key, quote_basic(*s));
    else
        set_raw(key, std::to_string(std::get<std::int64_t>(value)));
}

void Section::set_string_list(std::string_view key, const std::vector<std::string>& items) {
    // An empty list is written as [], which read_string_list returns as an empty list, not as a
    // missing one.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_basic(items[i]);
    }
    out += "]";
    set_raw(key, out);
}

std::optional<std::filesystem::path> cache_file() {
    auto home = paths::qarv_home();
    if (!home) return std::nullopt;
    return *home / "cache.toml";
}

std::mutex& file_lock() {
    // A function-local static gives every caller the same mutex, and its initialisation is
    // thread-safe.
    static std::mutex m;
    return m;
}

namespace {
// The caller must hold file_lock(). No home, an unreadable file, invalid UTF-8 and malformed TOML
// all give the same empty result.
std::optional<toml::table> read_locked() {
    auto path = cache_file();
    if (!path) return std::nullopt;
    auto content = fs::read_file(*path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    auto doc = Document::parse(std::move(*content));
    if (!doc) return std::nullopt;
    return doc->table();
}
}  // namespace

std::optional<toml::table> read() {
    std::lock_guard lock(file_lock());
    return read_locked();
}

std::optional<std::string> read_string(std::string_view table, std::string_view key) {
    return read_value<std::string>(table, key, [](const toml::node& n) -> std::optional<std::string> {
        // The exact form does no conversion, so an integer stored under this key reads as absent.
        if (auto v = n.value_exact<std::string>()) return *v;
        return std::nullopt;
    });
}

std::optional<std::int64_t> read_int(std::string_view table, std::string_view key) {
    return read_value<std::int64_t>(table, key, [](const toml::node& n) -> std::optional<std::int64_t> {
        if (auto v = n.value_exact<std::int64_t>()) return *v;
        return std::nullopt;
    });
}

std::optional<std::vector<std::string>> read_string_list(std::string_view table, std::string_view key) {
    return read_value<std::vector<std::string>>(
        table, key, [](const toml::node& n) -> std::optional<std::vector<std::string>> {
            const toml::array* arr = n.as_array();
            if (!arr) return std::nullopt;
            std::vector<std::string> out;
            // Items that are not strings are skipped without failing the read: ["a", 1, "b"] gives
            // a and b.
            for (const auto& item : *arr)
                if (auto s = item.value_exact<std::string>()) out.push_back(*s);
            return out;
        });
}

std::optional<toml::table> read_section(std::string_view table) {
    // The loading steps are repeated here because header_table needs the document's text, which
    // read_locked drops. Calling read() under this lock would deadlock.
    std::lock_guard lock(file_lock());
    auto path = cache_file();
    if (!path) return std::nullopt;
    auto content = fs::read_file(*path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    auto doc = Document::parse(std::move(*content));
    if (!doc) return std::nullopt;
    const toml::table* tbl = header_table(*doc, table, nullptr);
    if (!tbl) return std::nullopt;
    return *tbl;
}

tl::expected<Document, Error> read_for_write() {
    auto path = cache_file();
    if (!path) return tl::unexpected(io_error("no Qarv home"));
    std::error_code ec;
    // Only a file known to be missing starts as an empty document. If the existence test itself
    // fails, the read below reports the error, so existing content is not mistaken for an empty
    // cache.
    if (!std::filesystem::exists(*path, ec) && !ec) return Document{};
    auto content = fs::read_file(*path);
    // Invalid UTF-8 is turned into a read error so that it shares the logging and return below.
    if (content && !text::is_valid_utf8(*content))
        content = tl::unexpected(Error("stream did not contain valid UTF-8"));
    if (!content) {
        log::write(Level::Warn, kTarget, "failed to read cache.toml; skipping write",
            {{"err", content.error().full()}});
        return tl::unexpected(content.error());
    }
    auto doc = Document::parse(std::move(*content));
    if (!doc) {
        log::write(Level::Warn, kTarget, "cache.toml is malformed; skipping write", {{"err", doc.error()}});
        return tl::unexpected(io_error("cache.toml is malformed"));
    }
    return std::move(*doc);
}

std::optional<Section> section_mut(Document& doc, std::string_view name) {
    const toml::node* node = doc.table().get(name);
    if (!node) {
        std::string header;
        if (!doc.text().empty() && doc.text().back() != '\n') header += '\n';
        header += "[" + toml_key(name) + "]\n";
        // Adding the header parses the document again, which lets the check below find the new
        // table in the same way as an old one.
        doc.replace(doc.text().size(), doc.text().size(), header);
    }
    if (!header_table(doc, name, nullptr)) return std::nullopt;
    // The section keeps a pointer to the document, so the document must outlive it and stay where
    // it is.
    return Section(doc, std::string(name));
}

void insert_section(Document& doc, std::string_view table,
                    const std::vector<std::pair<std::string, SectionValue>>& entries) {
    auto section = section_mut(doc, table);
    // A name held by something other than a header-form table leaves the document unedited and
    // raises no error.
    if (!section) return;
    // Entries are applied in order, each on the re-parsed result of the one before, so a repeated
    // key ends with its last value.
    for (const auto& [key, value] : entries) section->set(key, value);
}

tl::expected<void, Error> store(const Document& doc) {
    auto path = cache_file();
    if (!path) return tl::unexpected(io_error("no Qarv home"));
    (void)fs::create_dirs(path->parent_path());
    // Mode 0600 lets only the file's owner read and write it.
    auto written = fs::write_atomic(*path, doc.text(), 0600);
    if (!written) log::write(Level::Debug, kTarget, "failed to write cache.toml", {{"err", written.error().full()}});
    return written;
}

tl::expected<void, Error> write_section(std::string_view table,
                                        const std::vector<std::pair<std::string, SectionValue>>& entries) {
    // The lock covers loading, editing and storing together; releasing it in between could lose
    // another thread's update.
    std::lock_guard lock(file_lock());
    auto doc = read_for_write();
    if (!doc) return tl::unexpected(doc.error());
    insert_section(*doc, table, entries);
    return store(*doc);
}

void write_string_list(std::string_view table, std::string_view key, const std::vector<std::string>& items) {
    std::lock_guard lock(file_lock());
    auto doc = read_for_write();
    if (!doc) return;
    auto section = section_mut(*doc, table);
    // Returning here skips the store, so the file is not rewritten when the table cannot be
    // edited.
    if (!section) return;
    section->set_string_list(key, items);
    (void)store(*doc);
}

}  // namespace qarv::utils::cache_store
