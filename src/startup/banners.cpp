/*
 * Decides which start-up notices the front end shows and records in caches what was shown, so that
 * they don't come back on every start. Mounting settles the release notes and the extension promo
 * together, then the notice about custom tools. The warning about untrusted folders needs an
 * answer from the app-server, so a spawned task fetches it and posts the text to the command
 * queue, and a separate call adds it to the transcript. Notices whose id is kept on the app can be
 * taken out again later.
 */
#include "startup/banners.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "common/fs.hpp"
#include "common/message_id.hpp"
#include "common/utf8.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "transcript/local.hpp"
#include "update_notifier/cache.hpp"
#include "update_notifier/whats_new_cache.hpp"
#include "utils/cache_store.hpp"
#include "event_loop/view.hpp"

namespace qarv::startup::banners {

namespace {

using server::json::Json;

constexpr std::string_view kPromoTable = "vscode_extension_promo";
constexpr std::string_view kPromoKey = "shown_count";
constexpr std::string_view kDirsTable = "untrusted_config_warning";
constexpr std::string_view kDirsKey = "dirs";

std::int64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 gives -1; the calls that store the time raise it to 0.
    return s < 0 ? -1 : static_cast<std::int64_t>(s);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters
    // pass through.
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    // Text made of whitespace alone ends here, before npos could enter the subtraction below.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(first, last - first + 1));
}

// Holds its own share of the client and copies of the directory and the sender, so it depends on
// no reference while it waits.
asio::awaitable<void> untrusted_task(std::shared_ptr<server::process::Client> client, std::string cwd,
                                     rt::Sender<commands::event::CommandEvent> tx, rt::InFlight::Guard guard) {
    std::optional<std::string> text;
    try {
        Json params = Json::object();
        params["cwd"] = std::move(cwd);
        Json answer = co_await client->request("workspace/trust/untrustedConfig", std::move(params));
        text = untrusted_warning(answer);
    } catch (const std::exception&) {
        // No warning when the app-server cannot say.
    }
    commands::event::CommandEvent event;
    // The guard moves on into the event instead of being released when the task ends. The event is
    // posted even without a text, after a failed request too.
    event.guard = std::move(guard);
    event.payload = commands::event::UntrustedWarning{std::move(text)};
    (void)tx.try_send(std::move(event));
}

}  // namespace

// Returns the trimmed text, not the original: " hi " becomes "hi", and blanks alone give nullopt.
std::optional<std::string> non_empty(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    return t;
}

// A file named in the environment replaces the built-in text entirely: if it is unreadable or
// blank there is no body at all. Only an unset name, or one that isn't valid UTF-8, falls back to
// the built-in text.
std::optional<std::string> whats_new_body(const EnvLookup& env) {
    const auto file = env("QARV_WHATS_NEW_FILE");
    if (file && utf8::is_valid(*file)) {
        auto content = fs::read_file(*file);
        if (!content) return std::nullopt;
        return non_empty(*content);
    }
    return non_empty(kBuiltinWhatsNew);
}

std::string promo_standalone() {
    return fmt::format("We now have a [{}]({}) with a rich UI. Check it out!", kExtensionLabel, kExtensionLink);
}

// The leading blank line makes this a paragraph of its own below the notes, which arrive trimmed.
std::string promo_whats_new_suffix() {
    return fmt::format("\n\n_Btw, we also have a new [{}]({}). Check it out!_", kExtensionLabel, kExtensionLink);
}

bool should_show_promo(const EnvLookup& env, std::int64_t now) {
    const auto term = env("TERM_PROGRAM");
    if (!term || !utf8::is_valid(*term) || lower(*term) != "vscode") return false;
    if (now < kPromoStart) return false;
    const auto count = utils::cache_store::read_int(kPromoTable, kPromoKey);
    // A missing count reads as not shown yet. If the limit were 3, counts 0 to 2 would still show
    // the promo and 3 would end it.
    return !count || *count < kPromoLimit;
}

void record_promo_shown() {
    const auto count = utils::cache_store::read_int(kPromoTable, kPromoKey);
    // A missing count becomes 1, a stored 4 becomes 5, and the largest value stays as it is
    // instead of overflowing.
    const std::int64_t next = count && *count < INT64_MAX ? *count + 1 : (count ? *count : 1);
    (void)utils::cache_store::write_section(kPromoTable, {{std::string(kPromoKey), next}});
}

void mount_whats_new(app::App& app, bool promo, const EnvLookup& env,
                     update_notifier::cache::UpdateCacheRepository& updates) {
    auto body = whats_new_body(env);
    if (!body) {
        if (promo) {
            app.promo_notice = promo_standalone();
            record_promo_shown();
        }
        // The version is marked as seen even without a body, so the next start doesn't look for
        // one again.
        update_notifier::whats_new_cache::mark_seen(updates, kVersion, std::max<std::int64_t>(unix_now(), 0));
        return;
    }
    // Asked before the notes are added, so it describes the transcript as it was.
    const bool after_history = app.view->transcript.has_server_entries();
    if (promo) {
        *body += promo_whats_new_suffix();
        record_promo_shown();
    }
    std::string id = message_id::make();
    transcript::local::add_whats_new(app.view->transcript, id, *body, after_history);
    app.whats_new_id = std::move(id);
    update_notifier::whats_new_cache::mark_seen(updates, kVersion, std::max<std::int64_t>(unix_now(), 0));
}

void mount_with(app::App& app, const Json& runtime, server::process::Client* client, const EnvLookup& env,
                std::int64_t now, update_notifier::cache::UpdateCacheRepository& updates) {
    // Decided once, before anything is recorded; the promo then appears at most once per mount,
    // either under the notes or alone.
    const bool promo = should_show_promo(env, now);
    if (update_notifier::whats_new_cache::should_show(updates, kVersion)) {
        mount_whats_new(app, promo, env, updates);
    } else if (promo) {
        app.promo_notice = promo_standalone();
        record_promo_shown();
    }
    // Kept because rebuild_custom_tools_deprecation builds the notice from it later, without a new
    // runtime value.
    app.banner_runtime = runtime;
    show_custom_tools_deprecation(app, runtime);
    if (client) fetch_untrusted_config(app, *client);
}

void mount(app::App& app, const Json& runtime, server::process::Client& client) {
    update_notifier::cache::FileSystemUpdateCacheRepository updates;
    mount_with(app, runtime, &client, process_env(), unix_now(), updates);
}

void dismiss_whats_new(app::App& app) {
    // The exchange clears the id as it reads it, so a second call finds nothing to remove.
    if (auto id = std::exchange(app.whats_new_id, std::nullopt)) app.view->transcript.remove(*id);
}

// Reads leniently: a missing path, a value that isn't an array or a malformed tool is passed over
// without an error, so the result may be empty.
std::vector<std::string> custom_tool_names(const Json& runtime) {
    std::vector<std::string> names;
    const Json::json_pointer at("/runtime/tools");
    if (!runtime.contains(at)) return names;
    const Json& tools = runtime.at(at);
    if (!tools.is_array()) return names;
    for (const Json& tool : tools) {
        if (!tool.is_object()) continue;
        const auto custom = tool.find("isCustom");
        const auto name = tool.find("name");
        // Only the boolean true counts; a number 1 or the string "true" does not.
        if (custom == tool.end() || !custom->is_boolean() || !custom->get<bool>()) continue;
        if (name == tool.end() || !name->is_string()) continue;
        names.push_back(name->get<std::string>());
    }
    return names;
}

void show_custom_tools_deprecation(app::App& app, const Json& runtime) {
    // The stored id doubles as the sign that the notice is up. It stays unset when no custom tool
    // is found, so a later call can still add one.
    if (app.custom_tools_deprecation_id) return;
    const auto names = custom_tool_names(runtime);
    if (names.empty()) return;
    std::string id = message_id::make();
    transcript::local::add_custom_tools_deprecation(app.view->transcript, id, names);
    app.custom_tools_deprecation_id = std::move(id);
}

void rebuild_custom_tools_deprecation(app::App& app) {
    // The id has to be cleared first, or the call below would return at once.
    if (auto id = std::exchange(app.custom_tools_deprecation_id, std::nullopt)) app.view->transcript.remove(*id);
    // A copy, so the call doesn't hold a reference into the app it is changing.
    const Json runtime = app.banner_runtime;
    show_custom_tools_deprecation(app, runtime);
}

std::string warning_text(const server::types::WorkspaceUntrustedConfigResponse& answer) {
    std::string list;
    for (std::size_t i = 0; i < answer.dirs.size(); ++i) {
        if (i > 0) list += '\n';
        list += "  • " + answer.dirs[i];
    }
    return fmt::format(
        "⚠ Untrusted local config folders are being ignored:\n\n{}\n\nIf you want them loaded, remove them from "
        "\"untrusted\" in {}, or ask Qarv to do it.",
        list, answer.settings_path);
}

// Gives a text only when the answer names a folder that isn't cached yet, and that text lists the
// whole answer. With a cached and a and b in the answer, it names both and the cache becomes a, b.
std::optional<std::string> untrusted_warning(const Json& value) {
    auto answer = server::record::decode<server::types::WorkspaceUntrustedConfigResponse>(value);
    if (!answer || answer->dirs.empty()) return std::nullopt;
    auto cached = utils::cache_store::read_string_list(kDirsTable, kDirsKey).value_or(std::vector<std::string>{});
    const bool all_known = std::all_of(answer->dirs.begin(), answer->dirs.end(), [&](const std::string& d) {
        return std::find(cached.begin(), cached.end(), d) != cached.end();
    });
    if (all_known) return std::nullopt;
    // Merged rather than replaced, so folders from other directories stay known. unique drops only
    // neighbouring duplicates, hence the sort before it.
    cached.insert(cached.end(), answer->dirs.begin(), answer->dirs.end());
    std::sort(cached.begin(), cached.end());
    cached.erase(std::unique(cached.begin(), cached.end()), cached.end());
    utils::cache_store::write_string_list(kDirsTable, kDirsKey, cached);
    return warning_text(*answer);
}

void fetch_untrusted_config(app::App& app, server::process::Client& client) {
    const std::string* cwd = app.session_directory();
    if (!cwd || !app.commands->sender || !app.executor) return;
    // Entered before the spawn, so the work counts as in flight from here and not only once the
    // task runs.
    rt::InFlight::Guard guard = app.in_flight.enter();
    // The client must already be owned by a shared_ptr; the share taken here keeps it alive until
    // the task is done.
    rt::spawn(app.executor, untrusted_task(client.shared_from_this(), *cwd, *app.commands->sender, std::move(guard)));
}

void apply_untrusted_warning(app::App& app, std::optional<std::string> text) {
    if (text) transcript::local::add_warning(app.view->transcript, message_id::make(), *text);
}

}  // namespace qarv::startup::banners
