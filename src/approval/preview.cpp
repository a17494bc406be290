/*
 * Works out which whole lines a requested edit would change, without writing to the file. load
 * copies what it needs from the app's state and starts preview_task, which runs build on a pool
 * thread and brings the outcome back as a PreviewLoaded event. build reads the file and sends a
 * single edit or a list of changes through occurrences. An empty optional at one step makes the
 * whole preview empty, so a partial one does not get out.
 */
#include "approval/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "approval/approval.hpp"
#include "common/fd_io.hpp"
#include "common/utf8.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "rt/blocking.hpp"
#include "rt/spawn.hpp"

namespace qarv::approval::preview {

namespace {

// The pointer refers into `object` and is valid only while that JSON lives unchanged. A missing
// member and one of another type both give nullptr.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = server::json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only a JSON true turns this on; the string "true" or the number 1 counts as false.
bool replace_all_of(const Json& object) {
    const Json* value = server::json::member(object, "replaceAll");
    return value && value->is_boolean() && value->get<bool>();
}

std::string_view strip_line_feeds(std::string_view s) {
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

// Compares against the room left instead of adding first, since the unsigned sum would wrap to a
// small number and pass a limit check.
std::size_t add_saturating(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

Occurrences bare(std::string_view old_string, std::string_view new_string) {
    return {FileEditEffectOccurrence{std::nullopt, std::string(old_string), std::string(new_string)}};
}

// `text` with the first (or every) non-overlapping `from` replaced by `to`.
std::string apply(std::string_view text, std::string_view from, std::string_view to, bool every) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t m = text.find(from, at);
        if (m == std::string_view::npos) break;
        out.append(text.substr(at, m - at));
        out.append(to);
        // Goes on behind the match in the source, so inserted text is not searched again: "a" to
        // "aa" in "aa" gives "aaaa" and ends. `from` must not be empty, or `at` would stand still.
        at = m + from.size();
        if (!every) break;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::size_t occurrence_bytes(const Occurrences& list) {
    std::size_t total = 0;
    for (const auto& o : list) total = add_saturating(add_saturating(total, o.old_text.size()), o.new_text.size());
    return total;
}

std::optional<Occurrences> occurrences(std::string_view text, std::string_view old_string,
                                       std::string_view new_string, bool replace_all) {
    // An empty string would match everywhere without moving the search on, and back() below needs
    // at least one character. Strings of line feeds alone are turned away with it.
    if (strip_line_feeds(old_string).empty()) return bare(old_string, new_string);
    Occurrences list;
    std::size_t total = 0;
    std::size_t line = 1;         // line of `counted`
    std::size_t counted = 0;      // line feeds before this offset are in `line`
    std::size_t from = 0;
    while (true) {
        const std::size_t m = text.find(old_string, from);
        if (m == std::string_view::npos) break;
        const std::size_t e = m + old_string.size();
        // Tested before the entry is added: 1024 matches pass, the next one gives up the preview.
        if (replace_all && list.size() == kMaxOccurrences) return std::nullopt;
        // A match at 0 is handled apart because m - 1 would wrap, and rfind would then return the
        // last line feed of the whole text.
        const std::size_t before = m == 0 ? std::string_view::npos : text.rfind('\n', m - 1);
        const std::size_t s = before == std::string_view::npos ? 0 : before + 1;
        std::size_t t = e;
        // An old string that ends in a line feed already closes its line; searching on from `e`
        // would pull in the following line.
        if (old_string.back() != '\n') {
            t = text.find('\n', e);
            if (t == std::string_view::npos) t = text.size();
        }
        // Counts only the line feeds since the previous match, so many matches do not rescan the
        // text from the top.
        line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                    text.begin() + static_cast<std::ptrdiff_t>(m), '\n'));
        counted = m;
        FileEditEffectOccurrence o;
        o.start_line = static_cast<std::uint32_t>(std::min<std::size_t>(line, std::numeric_limits<std::uint32_t>::max()));
        o.old_text.reserve(t - s);
        o.old_text.append(text.substr(s, m - s)).append(old_string).append(text.substr(e, t - e));
        o.new_text.append(text.substr(s, m - s)).append(new_string).append(text.substr(e, t - e));
        total = add_saturating(add_saturating(total, o.old_text.size()), o.new_text.size());
        list.push_back(std::move(o));
        // Checked per match because a long line is copied for each match in it: with a 1 MiB line
        // and old and new strings of equal length, every match adds 2 MiB and the third one
        // exceeds the limit.
        if (total > kMaxTextBytes) return std::nullopt;
        if (!replace_all) return list;
        // Matches do not overlap: "aa" is found once in "aaa". apply steps the same way, so both
        // agree on the places.
        from = e;
    }
    if (list.empty()) return bare(old_string, new_string);
    return list;
}

std::optional<Occurrences> single_occurrences(std::string_view text, const Json& input) {
    const std::string* old_string = string_member(input, "oldString");
    const std::string* new_string = string_member(input, "newString");
    if (!old_string || !new_string) return std::nullopt;
    return occurrences(text, *old_string, *new_string, replace_all_of(input));
}

// Runs the changes in order on a working copy, so each one sees the result of those before it:
// after "a" to "b", a change of "b" to "c" finds its text. Line numbers therefore refer to the
// text as the earlier changes left it. One malformed change drops the whole preview, while an
// empty array gives an empty list.
std::optional<Occurrences> batch_occurrences(std::string_view text, const Json& changes) {
    if (!changes.is_array()) return std::nullopt;
    std::string working(text);
    Occurrences list;
    std::size_t total = 0;
    for (const Json& change : changes) {
        if (!change.is_object()) return std::nullopt;
        const std::string* old_string = string_member(change, "oldString");
        const std::string* new_string = string_member(change, "newString");
        if (!old_string || !new_string) return std::nullopt;
        const bool every = replace_all_of(change);
        auto found = occurrences(working, *old_string, *new_string, every);
        if (!found) return std::nullopt;
        total = add_saturating(total, occurrence_bytes(*found));
        // occurrences applies its limits to one change at a time; here they hold for the batch as
        // a whole.
        if (list.size() + found->size() > kMaxOccurrences || total > kMaxTextBytes) return std::nullopt;
        for (auto& o : *found) list.push_back(std::move(o));
        // The same test as in occurrences: apply would not end on an empty string with `every`
        // set.
        if (!strip_line_feeds(*old_string).empty()) working = apply(working, *old_string, *new_string, every);
    }
    return list;
}

std::filesystem::path resolve(std::string_view file_path, const std::optional<std::string>& base) {
    if (file_path.starts_with('/')) return std::filesystem::path(file_path);
    return std::filesystem::path(base ? *base : std::string(".")) / std::filesystem::path(file_path);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    // Only a regular file is opened: opening a device can have effects of its
    // own (a pty allocated, a tape rewound). Checked again on what was opened,
    // in case the path changed in between; non-blocking and without taking a
    // controlling terminal, so that whatever was opened never holds a pool thread.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
    fd_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Device and inode must match the file checked by name, so a path that now leads to another
    // file is refused even if that is a regular one too.
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
    std::string text;
    // The file may have grown since fstat. Asking for one byte above the limit tells a file of
    // exactly 4 MiB from a longer one.
    if (fd_io::read_all(fd.get(), text, kMaxFileBytes + 1) != 0 || text.size() > kMaxFileBytes) return std::nullopt;
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

std::optional<FileEditEffectOutput> build(const Json& input, const std::optional<std::string>& base) {
    if (!input.is_object()) return std::nullopt;
    const std::string* file_path = string_member(input, "filePath");
    if (!file_path) return std::nullopt;
    const std::optional<std::string> text = read_text(resolve(*file_path, base));
    if (!text) return std::nullopt;
    const Json* changes = server::json::member(input, "changes");
    // An array in "changes" takes precedence over a top-level "oldString"; with any other type
    // there the input is read as a single edit.
    std::optional<Occurrences> found = changes && changes->is_array() ? batch_occurrences(*text, *changes)
                                                                     : single_occurrences(*text, input);
    // A string that was not found comes back from occurrences as sent and unmeasured, so the size
    // is checked here as well.
    if (!found || occurrence_bytes(*found) > kMaxTextBytes) return std::nullopt;
    FileEditEffectOutput out;
    // Reports the path as the request gave it, not the resolved one.
    out.file = *file_path;
    out.occurrences = std::move(*found);
    return out;
}

namespace {

// Parameters are taken by value so that they live in the coroutine's frame while it is suspended.
// A failed job still delivers its event, just without a preview.
asio::awaitable<void> preview_task(std::shared_ptr<rt::BlockingPool> pool, std::string callback_id,
                                   std::function<std::optional<FileEditEffectOutput>()> job, rt::Sender<Event> tx,
                                   rt::InFlight::Guard guard) {
    Event event;
    event.kind = Event::Kind::PreviewLoaded;
    event.callback_id = std::move(callback_id);
    try {
        event.preview = co_await pool->run(std::move(job));
    } catch (const std::exception&) {
        event.preview.reset();  // the job failed: no preview
    }
    event.guard = std::move(guard);
    co_await ::qarv::rt::deliver(std::move(event), std::move(tx));
}

}  // namespace

void load(app::App& app) {
    State& s = *app.approval;
    if (!s.current || s.current->detail.effect.kind != "file_edit") return;
    if (!s.tx || !app.executor) return;
    // The task holds its own shared pointer, so the pool stays alive until the job is done.
    if (!s.pool) s.pool = std::make_shared<rt::BlockingPool>(2);
    std::optional<std::string> base;
    // A tracked worktree goes before the session's directory; with neither, resolve falls back to
    // ".".
    if (app.tracked_worktree) {
        base = app.tracked_worktree->path;
    } else if (const std::string* dir = app.session_directory()) {
        base = *dir;
    }
    // The job owns copies of the input and the base: it runs on a pool thread.
    std::function<std::optional<FileEditEffectOutput>()> job = [input = s.current->detail.effect.input,
                                                                 base = std::move(base)] { return build(input, base); };
    // The callback id travels with the result, so a late preview can be told from one for the
    // callback shown by then.
    rt::spawn(app.executor, preview_task(s.pool, s.current->callback_id, std::move(job), *s.tx, app.in_flight.enter()));
}

}  // namespace qarv::approval::preview
