/*
 * Turns log calls into redacted records and hands each to the file, the crash reporter and the
 * registered captures. dispatch is the entry point, installed as the sink of common/log.hpp during
 * static initialization: it picks the destinations, has make_record redact once for all of them,
 * and formats the text. The file takes records only after init_file_logging has opened it; errors
 * and captures do not depend on it. The file and the capture list each have their own mutex, with
 * an atomic beside it so that a filtered record takes no lock.
 */
#include "observability/logging.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <variant>

#include "observability/level.hpp"
#include "observability/rotating.hpp"
#include "observability/sentry.hpp"
#include "common/secrets.hpp"
#include "common/utf8.hpp"
#include "utils/paths.hpp"

namespace qarv::observability::logging {

namespace {

std::atomic<bool> g_installed{false};
// A hint read without the lock; g_file itself is touched only under g_file_mutex.
std::atomic<bool> g_file_on{false};
std::mutex g_file_mutex;
std::optional<rotating::RotatingFile> g_file;
std::optional<std::string> g_refusal;

std::mutex g_captures_mutex;
// Non-owning pointers: a Capture adds itself on construction and removes itself on destruction.
std::vector<Capture*> g_captures;
std::atomic<int> g_capture_count{0};

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(s[i]) != prefix[i]) return false;
    return true;
}
// Characters of a bearer token (RFC 6750's b64token).
bool is_token_char(char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
           c == '=';
}
bool is_key_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }

// The shortest "sk-" key body taken for a secret; shorter words such as
// "sk-learn" are ordinary text.
constexpr std::size_t kMinKeyBody = 16;
// The shortest bearer token taken for a secret, so that prose ("bearer of") is not.
constexpr std::size_t kMinBearerToken = 8;

// Rust-style escapes of the control characters (C0, DEL, C1) and the
// backslash; the double quote too when the text stands inside quotes.
void append_escaped(std::string& out, std::string_view text, bool in_quotes) {
    // Expects valid UTF-8, which make_record provides. Doubling the backslash keeps a real line
    // break, written \n, distinct from a backslash followed by an n in the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"':
                out += in_quotes ? "\\\"" : "\"";
                continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    append_escaped(out, text, true);
    out += '"';
}

void append_value(std::string& out, const Field::Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Quoted>)
                append_quoted(out, v.text);
            else if constexpr (std::is_same_v<T, Display>)
                out += v.text;
            else if constexpr (std::is_same_v<T, bool>)
                out += v ? "true" : "false";
            else
                out += fmt::format("{}", v);
        },
        value);
}

// Names are padded on the left to five characters so that the column lines up.
std::string_view level_column(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

// Asks the system directly because this call can report failure; format_line then writes a
// placeholder instead of a wrong time.
std::optional<std::chrono::system_clock::time_point> now() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

// Holds a text only when a folder or file was refused; an open that failed for another reason
// leaves it empty.
std::optional<std::string> file_refusal() {
    std::lock_guard lock(g_file_mutex);
    return g_refusal;
}

std::optional<std::filesystem::path> log_file() {
    auto home = utils::paths::qarv_home();
    if (!home) return std::nullopt;
    return *home / "logs" / "qarv-rs.log";
}

void init_file_logging(std::optional<std::filesystem::path> path) {
    // Runs on every call, before the once-only check, so a repeated call still picks up a changed
    // environment.
    level::apply_effective();
    // The exchange lets exactly one caller go on to open the file. A first call without a path
    // uses up that turn as well.
    if (g_installed.exchange(true)) return;
    if (!path) return;
    // The program home above the logs folder must be private too: whoever may
    // write it may replace the logs folder.
    std::optional<std::string> refusal = rotating::unsafe_folder(path->parent_path().parent_path());
    std::optional<rotating::RotatingFile> file;
    if (!refusal) {
        auto opened = rotating::RotatingFile::open(*path, rotating::max_bytes());
        if (opened) {
            file.emplace(std::move(*opened));
        } else if (!opened.error().refusal.empty()) {
            refusal = std::move(opened.error().refusal);
        }
    }
    if (refusal) {
        std::lock_guard lock(g_file_mutex);
        g_refusal = "Not writing the log file: " + utils::paths::collapse_home(*refusal);
    }
    if (!file) return;
    std::lock_guard lock(g_file_mutex);
    g_file.emplace(std::move(*file));
    // Set last, so the flag is never on while g_file is still empty.
    g_file_on.store(true);
}

// Trace shares Debug's number, so a DEBUG threshold lets both through. No record reaches 50: under
// CRITICAL, only records of the exempt target in passes_filter are written.
std::uint8_t record_severity(Level level) noexcept {
    switch (level) {
        case Level::Trace:
        case Level::Debug: return 10;
        case Level::Info: return 20;
        case Level::Warn: return 30;
        case Level::Error: return 40;
    }
    return 40;
}

bool passes_filter(Level level, std::string_view target) noexcept {
    // Records of this target are written at any level; for the rest, a Warn (30) passes a
    // threshold of 30 but not one of 40.
    return target == kAppServerTarget || record_severity(level) >= level::threshold();
}

bool file_enabled(Level level, std::string_view target) noexcept {
    return g_file_on.load(std::memory_order_relaxed) && passes_filter(level, target);
}

// Matches anywhere in the name and in any letter case, so "Api-Key" is masked, and so is a
// harmless count named "max_tokens".
bool is_secret_field(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    for (std::string_view word : {"key", "token", "secret", "password", "authorization", "cookie"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string redact_text(std::string_view raw) {
    // The credentials this process holds go first, whatever they look like.
    const std::string held = secrets::redact(raw, kRedacted);
    const std::string_view text = held;
    std::string out;
    out.reserve(text.size());
    // One pass from left to right: at each position try a bearer token, then an "sk-" key, else
    // copy one character. A match jumps `i` past the secret, so its characters are not examined
    // again.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // The character before must not be a letter or digit, so the end of a longer word such as
        // "forbearer" does not count.
        if ((i == 0 || !is_alnum(text[i - 1])) && starts_with_nocase(text.substr(i), "bearer")) {
            std::size_t j = i + 6;
            const std::size_t gap = j;
            while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
            std::size_t k = j;
            while (k < n && is_token_char(text[k])) ++k;
            // Needs white space after the word and a long enough token. For "Bearer abcdefgh", gap
            // is 6, j is 7 and k is 15: the token has 8 characters, so "Bearer " is kept and the
            // rest replaced.
            if (j > gap && k - j >= kMinBearerToken) {
                out.append(text.substr(i, j - i));
                out += kRedacted;
                i = k;
                continue;
            }
        }
        // Case-sensitive, and not in the middle of a word: in "task-" the "sk-" follows an 'a' and
        // is skipped.
        if ((i == 0 || !is_key_char(text[i - 1])) && text.substr(i, 3) == "sk-") {
            std::size_t k = i + 3;
            while (k < n && is_key_char(text[k])) ++k;
            // "sk-learn" has a body of 5, below 16, and is copied as ordinary text.
            if (k - (i + 3) >= kMinKeyBody) {
                out += kRedacted;
                i = k;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

Record make_record(Level level, std::string_view target, std::string_view message,
                   std::span<const Field> fields) {
    // Invalid UTF-8 is repaired before redaction, so the later steps can rely on whole characters.
    Record record{level, target, redact_text(utf8::to_valid(message)), {}};
    record.fields.reserve(fields.size());
    for (const Field& field : fields) {
        // Decided by the name alone: the value is dropped unread, whatever its type.
        if (is_secret_field(field.name)) {
            record.fields.emplace_back(field.name, Display{std::string(kRedacted)});
            continue;
        }
        // The caller's fields are read-only, so the text is changed in a copy. Values of other
        // types pass through as they are.
        Field copy = field;
        if (auto* q = std::get_if<Quoted>(&copy.value))
            q->text = redact_text(utf8::to_valid(q->text));
        else if (auto* d = std::get_if<Display>(&copy.value))
            d->text = redact_text(utf8::to_valid(d->text));
        record.fields.push_back(std::move(copy));
    }
    return record;
}

std::string format_body(const Record& record) {
    // Escaped like a text value (without the quotes), so that a record stays one
    // line and nothing in it acts on a terminal that shows the file.
    std::string out;
    append_escaped(out, record.message, false);
    for (const Field& field : record.fields) {
        // Avoids a leading space when the message is empty. The message "bad frame" with len 3 and
        // a quoted err "x" gives: bad frame len=3 err="x".
        if (!out.empty()) out += ' ';
        out += field.name;
        out += '=';
        append_value(out, field.value);
    }
    return out;
}

std::string format_line(const Record& record,
                        std::optional<std::chrono::system_clock::time_point> when, long pid) {
    std::string line;
    if (when) {
        const auto since = when->time_since_epoch();
        // Rounds down rather than towards zero, so the microseconds stay non-negative before 1970
        // too: -0.25 s splits into -1 s and 750000 µs.
        auto secs = std::chrono::floor<std::chrono::seconds>(since);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs);
        const std::time_t t = static_cast<std::time_t>(secs.count());
        std::tm tm{};
        // Fails when the year does not fit; `line` then stays empty and gets the placeholder
        // below.
        if (::gmtime_r(&t, &tm)) {
            line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                               tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                               micros.count());
        }
    }
    if (line.empty()) line = "<unknown time>";
    line += fmt::format(" {} {} {}: ", pid, level_column(record.level), record.target);
    line += format_body(record);
    line += '\n';
    return line;
}

void sentry_layer(const Record& record) { sentry::capture_record(record); }

void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields) {
    const bool to_file = file_enabled(level, target);
    // Independent of the threshold and of the file: an error is reported even when file logging is
    // off.
    const bool to_crash_reports = level == Level::Error;
    const bool to_captures = g_capture_count.load(std::memory_order_relaxed) > 0;
    // Leaves before the copying and redaction, which keeps filtered records cheap.
    if (!to_file && !to_crash_reports && !to_captures) return;

    const Record record = make_record(level, target, message, fields);
    if (to_file) {
        const std::string line = format_line(record, now(), static_cast<long>(::getpid()));
        // Taken after formatting, so threads wait only for the write itself, and each line is
        // written whole before the next one starts.
        std::lock_guard lock(g_file_mutex);
        // A failed write loses this line only.
        if (g_file) (void)g_file->write_all(line);
    }
    // No lock is held here, so a record logged from inside the crash reporter can enter dispatch
    // again without deadlock.
    if (to_crash_reports) sentry_layer(record);
    if (to_captures) {
        CapturedRecord captured{level, std::string(target), record.message, format_body(record)};
        // Held through the whole loop so that no Capture can be destroyed while add runs on it.
        // Each add then takes that capture's own mutex, always in this order.
        std::lock_guard lock(g_captures_mutex);
        for (Capture* capture : g_captures) capture->add(captured);
    }
}

namespace {
// Callers asking whether a level is enabled get the file's answer only; crash reports and captures
// do not count.
const qarv::log::Sink kSink{&dispatch, &file_enabled};
// Installed as soon as this pipeline is part of the program.
const bool kSinkInstalled = (qarv::log::set_sink(&kSink), true);
}  // namespace

Capture::Capture() {
    (void)kSinkInstalled;
    std::lock_guard lock(g_captures_mutex);
    g_captures.push_back(this);
    g_capture_count.fetch_add(1);
}

Capture::~Capture() {
    // Waits for a delivery in progress; once the pointer is erased, dispatch cannot reach this
    // object any more.
    std::lock_guard lock(g_captures_mutex);
    g_captures.erase(std::find(g_captures.begin(), g_captures.end(), this));
    g_capture_count.fetch_sub(1);
}

std::vector<CapturedRecord> Capture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<CapturedRecord> Capture::records(std::string_view target) const {
    std::vector<CapturedRecord> out;
    // Works on the copy that records() returns, so moving entries out leaves the stored ones
    // intact.
    for (auto& r : records())
        if (r.target == target) out.push_back(std::move(r));
    return out;
}

void Capture::add(CapturedRecord record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

}  // namespace qarv::observability::logging
