/*
 * Keeps a snapshot of start-up settings as a JSON file in the qarv home. from_runtime builds one
 * from a server reading, update_cache writes it when its content differs from the stored one, and
 * load returns it only if size, syntax, schema, release and age all pass. Reading goes through
 * FileSax, which refuses repeated fields while it builds the value, then decode_config, which
 * checks the types. The overloads that take an environment find the path, and the work is done by
 * variants with an explicit path and time.
 */
#include "utils/startup_cache.hpp"

#include <chrono>
#include <fstream>
#include <limits>
#include <set>

#include "common/fs.hpp"
#include "server/record.hpp"
#include "utils/paths.hpp"
#include "utils/text.hpp"

namespace qarv::utils::startup_cache {
namespace {

namespace json = server::json;
namespace record = server::record;
using server::proto_agents::AgentSafety;
using server::proto_agents::AgentType;

// The names FileSax refuses to see twice in the top-level object. A field added to decode_config
// must be added here too, or its repetition is not reported.
const char* const kConfigKeys[] = {
    "schemaVersion", "serverVersion", "theme", "disableWelcomeBannerAnimation", "autocopyToClipboard",
    "activeModel", "activeModelDisplayName", "imagesSupported", "modelsCount", "defaultAgent", "agents",
    "skills", "skillsCount", "hooksCount", "connectorsConnected", "connectorsTotal", "mcpServersEnabled",
    "mcpServersTotal", "contextWindow", "narratorEnabled", "enableUpdateChecks", "enableSystemTrustStore",
    "cachedAt", "autoTheme",
};
// The same for each profile directly inside "agents".
const char* const kAgentKeys[] = {"name", "displayName", "description", "safety", "agentType"};

template <std::size_t N>
bool known(const char* const (&keys)[N], std::string_view key) {
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

// Parser events of the whole file, built into a value (with the JSON layer's
// depth limit) while every object that decodes into a record is checked for a
// field given twice: the top-level object and the profiles of "agents".
class FileSax {
public:
    // Keeps the first cause: check and parse_error fill it only while it is empty.
    std::string error;

    bool null() { return value(builder_.null()); }
    bool boolean(bool v) { return value(builder_.boolean(v)); }
    bool number_integer(Json::number_integer_t v) { return value(builder_.number_integer(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(builder_.number_unsigned(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return value(builder_.number_float(v)); }
    bool string(std::string& v) { return value(builder_.string(v)); }
    // JSON text has no binary values; the parser's handler interface still asks for this method.
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        // The outermost object is the config and objects directly in the "agents" array are
        // profiles; the keys of deeper objects are not checked.
        Kind kind = frames_.empty() ? Kind::config
                    : frames_.back().kind == Kind::agents ? Kind::agent
                                                          : Kind::other;
        frames_.push_back({kind, {}, {}});
        return check(builder_.start_object());
    }
    bool start_array(std::size_t) {
        // A size of 1 means that only the top-level object is open, so an "agents" array nested
        // deeper is not taken for the profile list.
        bool agents = frames_.size() == 1 && frames_.back().kind == Kind::config && frames_.back().key == "agents";
        frames_.push_back({agents ? Kind::agents : Kind::other, {}, {}});
        return check(builder_.start_array());
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        Frame& f = frames_.back();
        bool checked = (f.kind == Kind::config && known(kConfigKeys, k)) || (f.kind == Kind::agent && known(kAgentKeys, k));
        // A second "theme" in the config fails the insert and stops the parse there; names outside
        // the tables pass this test however often they occur.
        if (checked && !f.seen.insert(k).second) {
            error = record::duplicate_field(k).message;
            return false;
        }
        // start_array reads this to learn which member the array belongs to.
        f.key = k;
        return check(builder_.key(k));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Once the builder is done a full value has been read, so the error lies in text after it,
        // as in "{} x".
        if (error.empty()) error = builder_.done() ? "trailing characters" : json::parse_error_text(e);
        return false;
    }

    Json take() { return builder_.take(); }

private:
    enum class Kind { config, agents, agent, other };
    struct Frame {
        Kind kind;
        std::set<std::string, std::less<>> seen;
        std::string key;  // the member being read
    };

    bool check(bool ok) {
        if (!ok && error.empty()) error = builder_.error();
        return ok;
    }
    bool value(bool ok) { return check(ok); }
    bool close() {
        // Makes the enclosing container current again, with its own kind and seen names.
        frames_.pop_back();
        return check(builder_.end_container());
    }

    json::ValueBuilder builder_;
    // The open containers, innermost last; empty before the top-level value starts.
    std::vector<Frame> frames_;
};

Json encode_config(const StartupConfig& c) {
    Json agents = Json::array();
    for (const auto& a : c.agents) agents.push_back(server::proto_agents::encode(a));
    Json skills = Json::array();
    // Each skill is written as a two-element array, the form read_skills demands.
    for (const auto& [name, description] : c.skills) skills.push_back(Json::array({name, description}));
    Json out = Json::object();
    out["schemaVersion"] = c.schema_version;
    out["serverVersion"] = c.server_version;
    out["theme"] = c.theme;
    out["disableWelcomeBannerAnimation"] = c.disable_welcome_banner_animation;
    out["autocopyToClipboard"] = c.autocopy_to_clipboard;
    out["activeModel"] = c.active_model;
    out["activeModelDisplayName"] = c.active_model_display_name;
    out["imagesSupported"] = c.images_supported;
    out["modelsCount"] = c.models_count;
    out["defaultAgent"] = c.default_agent;
    out["agents"] = std::move(agents);
    out["skills"] = std::move(skills);
    out["skillsCount"] = c.skills_count;
    out["hooksCount"] = c.hooks_count;
    out["connectorsConnected"] = c.connectors_connected;
    out["connectorsTotal"] = c.connectors_total;
    out["mcpServersEnabled"] = c.mcp_servers_enabled;
    out["mcpServersTotal"] = c.mcp_servers_total;
    out["contextWindow"] = c.context_window;
    out["narratorEnabled"] = c.narrator_enabled;
    out["enableUpdateChecks"] = c.enable_update_checks;
    out["enableSystemTrustStore"] = c.enable_system_trust_store;
    out["cachedAt"] = c.cached_at;
    if (c.auto_theme) out["autoTheme"] = *c.auto_theme;
    return out;
}

// A skill pair of the file: exactly two strings.
std::optional<record::DecodeError> read_skills(const Json& v, std::vector<Skill>& out) {
    if (!v.is_array()) return record::invalid_type(v, "a sequence");
    for (const auto& item : v) {
        if (!item.is_array()) return record::invalid_type(item, "a tuple of size 2");
        if (item.size() != 2) return record::invalid_length(item.size(), "a tuple of size 2");
        for (const auto& s : item)
            if (!s.is_string()) return record::invalid_type(s, "a string");
        out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    return std::nullopt;
}

record::Result<StartupConfig> decode_config(const Json& v) {
    // The reads below hand back plain values, so a failure travels in `r` until finish returns
    // either the config or the error.
    record::RecordReader r(v, "StartupConfig", record::Positional::refused);
    StartupConfig c;
    c.schema_version = r.required<std::uint32_t>("schemaVersion");
    c.server_version = r.required<std::string>("serverVersion");
    c.theme = r.required<std::string>("theme");
    c.disable_welcome_banner_animation = r.required<bool>("disableWelcomeBannerAnimation");
    c.autocopy_to_clipboard = r.required<bool>("autocopyToClipboard");
    c.active_model = r.required<std::string>("activeModel");
    c.active_model_display_name = r.required<std::string>("activeModelDisplayName");
    c.images_supported = r.required<bool>("imagesSupported");
    c.models_count = r.required<std::uint64_t>("modelsCount");
    c.default_agent = r.required<std::string>("defaultAgent");
    c.agents = r.required<std::vector<AgentSummary>>("agents");
    Json skills = r.required<Json>("skills");
    c.skills_count = r.required<std::uint64_t>("skillsCount");
    c.hooks_count = r.required<std::uint64_t>("hooksCount");
    c.connectors_connected = r.required<std::uint64_t>("connectorsConnected");
    c.connectors_total = r.required<std::uint64_t>("connectorsTotal");
    c.mcp_servers_enabled = r.required<std::uint64_t>("mcpServersEnabled");
    c.mcp_servers_total = r.required<std::uint64_t>("mcpServersTotal");
    c.context_window = r.required<std::uint64_t>("contextWindow");
    c.narrator_enabled = r.required<bool>("narratorEnabled");
    // These two may be absent from the file; their fallbacks match those in from_runtime_at and
    // should change together.
    c.enable_update_checks = r.defaulted<bool>("enableUpdateChecks", true);
    c.enable_system_trust_store = r.defaulted<bool>("enableSystemTrustStore", false);
    c.cached_at = r.required<std::int64_t>("cachedAt");
    c.auto_theme = r.optional<std::string>("autoTheme");
    // A null without a member means that the field is missing, which `required` deals with. A null
    // written in the file has a member and goes on to read_skills, which refuses it as not a
    // sequence.
    if (!skills.is_null() || json::member(v, "skills")) {
        if (auto e = read_skills(skills, c.skills)) r.fail("skills", std::move(*e));
    }
    return r.finish(std::move(c));
}

// The cached time comes from a file and can be any 64-bit value, so the plain difference could
// overflow. That needs operands of opposite sign, so the sign of `b` tells the direction: 1 minus
// the smallest value gives the largest, which the age check then refuses.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t d;
    if (!__builtin_sub_overflow(a, b, &d)) return d;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Reads at most `limit` + 1 bytes: enough to tell that a file is too large.
std::optional<std::string> read_capped(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(limit + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only bad()
    // tells of a read error.
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// A missing member and one of another type both give null, so lookups can be chained with one test
// at the end.
const Json* object_member(const Json& v, std::string_view key) {
    const Json* m = json::member(v, key);
    return m && m->is_object() ? m : nullptr;
}

// A value of the wrong type counts as missing here, whereas decode_config refuses it.
bool bool_or(const Json& obj, std::string_view key, bool fallback) {
    const Json* m = json::member(obj, key);
    return m && m->is_boolean() ? m->get<bool>() : fallback;
}

// Accepts null, so the result of json::member can be passed without a test.
bool string_is(const Json* v, std::string_view text) {
    return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The value at a JSON pointer of plain member names.
const Json* at_pointer(const Json& value, std::string_view pointer) {
    const Json* cur = &value;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        std::size_t slash = pointer.find('/');
        // For "/mcp/sources" the first round looks up "mcp" and leaves "/sources". In the last
        // round `slash` is npos, so substr takes the whole rest. An empty pointer never enters the
        // loop and gives the value itself.
        cur = json::member(*cur, pointer.substr(0, slash));
        if (!cur) return nullptr;
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    }
    return cur;
}

}  // namespace

std::int64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 counts as 0.
    return secs.count() < 0 ? 0 : static_cast<std::int64_t>(secs.count());
}

bool StartupConfig::same_content(const StartupConfig& other) const {
    StartupConfig a = *this;
    // With the times made equal, a newer cached_at alone does not count as a change.
    a.cached_at = other.cached_at;
    return a == other;
}

std::vector<AgentSummary> builtin_agents() {
    return {
        {"ask", "Ask", "", AgentSafety::Neutral, AgentType::Agent},
        {"plan", "Plan", "", AgentSafety::Safe, AgentType::Agent},
        {"accept-edits", "Accept Edits", "", AgentSafety::Destructive, AgentType::Agent},
        {"auto-approve", "Auto Approve", "", AgentSafety::Yolo, AgentType::Agent},
    };
}

StartupConfig StartupConfig::defaults() {
    StartupConfig c;
    c.agents = builtin_agents();
    return c;
}

std::vector<Skill> cached_skills(const Json& reading) {
    std::vector<Skill> out;
    const Json* skills = at_pointer(reading, "/runtime/skills");
    if (!skills || !skills->is_array()) return out;
    for (const auto& item : *skills) {
        // Tested before each addition, so the list never exceeds kMaxSkills; entries skipped for
        // want of a string name do not use up a place.
        if (out.size() == kMaxSkills) break;
        const Json* name = json::member(item, "name");
        if (!name || !name->is_string()) continue;
        const Json* description = json::member(item, "description");
        out.emplace_back(name->get<std::string>(),
                         description && description->is_string() ? description->get<std::string>() : "");
    }
    return out;
}

// "2.14.3" and "2.14" both give {2, 14}; what follows a second dot is not looked at. Without a
// dot, or with a part that does not parse, there is no result.
std::optional<std::pair<std::uint64_t, std::uint64_t>> release_prefix(std::string_view version) {
    std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view rest = version.substr(dot + 1);
    auto major = text::parse_u64(version.substr(0, dot));
    auto minor = text::parse_u64(rest.substr(0, rest.find('.')));
    if (!major || !minor) return std::nullopt;
    return std::pair{*major, *minor};
}

std::uint64_t usize_at(const Json& value, std::string_view pointer) {
    const Json* v = at_pointer(value, pointer);
    if (!v) return 0;
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // signed maximum would not survive the signed read below. A negative number, a fraction or a
    // string gives 0.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return 0;
}

std::optional<StartupConfig> StartupConfig::from_runtime(std::string_view server_version, const Json& reading) {
    return from_runtime_at(server_version, reading, unix_now());
}

// The reading must hold the active model's displayName and thinking and the config's theme, all
// strings; otherwise there is no snapshot. Other members may be absent or of the wrong type, and
// then leave a default, a zero count or an empty list.
std::optional<StartupConfig> StartupConfig::from_runtime_at(std::string_view server_version, const Json& reading,
                                                            std::int64_t now_secs) {
    const Json* runtime = object_member(reading, "runtime");
    const Json* config = runtime ? object_member(*runtime, "config") : nullptr;
    const Json* model = config ? object_member(*config, "activeModel") : nullptr;
    if (!model) return std::nullopt;
    const Json* display_name = json::member(*model, "displayName");
    const Json* thinking = json::member(*model, "thinking");
    const Json* theme = json::member(*config, "theme");
    if (!display_name || !display_name->is_string() || !thinking || !thinking->is_string() || !theme ||
        !theme->is_string())
        return std::nullopt;

    StartupConfig c;
    c.server_version = std::string(server_version);
    c.cached_at = now_secs;
    c.theme = theme->get<std::string>();
    c.disable_welcome_banner_animation = bool_or(*config, "disableWelcomeBannerAnimation", false);
    c.autocopy_to_clipboard = bool_or(*config, "autocopyToClipboard", true);
    c.narrator_enabled = bool_or(*config, "narratorEnabled", false);
    c.enable_update_checks = bool_or(*config, "enableUpdateChecks", true);
    c.enable_system_trust_store = bool_or(*config, "enableSystemTrustStore", false);
    c.active_model_display_name = display_name->get<std::string>();
    // A display name "Large" with thinking "high" gives "Large[high]".
    c.active_model = c.active_model_display_name + "[" + thinking->get<std::string>() + "]";

    const Json* models = json::member(*config, "models");
    c.models_count = models && models->is_array() ? models->size() : 0;
    const Json* default_agent = json::member(*config, "defaultAgent");
    if (default_agent && default_agent->is_string()) c.default_agent = default_agent->get<std::string>();

    // An explicit imagesSupported decides, even when it is not a boolean.
    if (const Json* images = json::member(*config, "imagesSupported"))
        c.images_supported = images->is_boolean() && images->get<bool>();
    else
        c.images_supported = bool_or(*model, "supportsImages", false);

    const Json* agents = json::member(*runtime, "agents");
    // An array replaces the built-in agents even when it is empty, and entries that do not decode
    // are dropped.
    if (agents && agents->is_array()) {
        for (const auto& item : *agents)
            if (auto profile = record::decode<AgentSummary>(item)) c.agents.push_back(std::move(*profile));
    } else {
        c.agents = builtin_agents();
    }

    const Json* sources = at_pointer(*runtime, "/mcp/sources");
    if (sources && sources->is_array()) {
        for (const auto& item : *sources) {
            if (!item.is_object() || !string_is(json::member(item, "kind"), "server")) continue;
            ++c.mcp_servers_total;
            // Only the string "disabled" excludes a server, so one without a status counts as
            // enabled.
            if (!string_is(json::member(item, "status"), "disabled")) ++c.mcp_servers_enabled;
        }
    }

    const Json* skills = json::member(*runtime, "skills");
    if (skills && skills->is_array()) {
        // Counts every entry not marked "builtin", even one without a name. c.skills below
        // includes built-in ones but is limited in length, so the two sizes need not agree.
        for (const auto& item : *skills)
            if (!(item.is_object() && string_is(json::member(item, "source"), "builtin"))) ++c.skills_count;
    }
    c.skills = cached_skills(reading);

    c.hooks_count = usize_at(*runtime, "/hooksCount");
    c.connectors_connected = usize_at(*runtime, "/connectors/connected");
    c.connectors_total = usize_at(*runtime, "/connectors/total");
    c.context_window = usize_at(*runtime, "/contextWindow");
    c.schema_version = kSchemaVersion;
    return c;
}

std::string serialize(const StartupConfig& config) {
    std::string out = json::to_pretty(encode_config(config));
    out += '\n';
    return out;
}

tl::expected<StartupConfig, std::string> decode_file(std::string_view text) {
    FileSax sax;
    const auto ok = json::sax_parse(text, sax);
    // There are two levels of failure: an error from sax_parse itself, and a false result when the
    // handler stopped, whose reason is in `sax`.
    if (!ok) return tl::unexpected(ok.error());
    if (!*ok) return tl::unexpected(sax.error.empty() ? std::string("malformed JSON") : sax.error);
    auto config = decode_config(sax.take());
    if (!config) return tl::unexpected(std::move(config.error().message));
    return std::move(*config);
}

std::optional<StartupConfig> StartupConfig::load(const EnvLookup& env) {
    auto home = paths::qarv_home(env);
    if (!home) return std::nullopt;
    return load_from(*home / kFileName);
}

std::optional<StartupConfig> StartupConfig::load_from(const std::filesystem::path& path) {
    return load_from_at(path, unix_now());
}

std::optional<StartupConfig> StartupConfig::load_from_at(const std::filesystem::path& path, std::int64_t now_secs) {
    auto text = read_capped(path, kMaxFileSize);
    // read_capped stops one byte past the limit, so a file of exactly kMaxFileSize bytes is
    // accepted and a longer one shows here.
    if (!text || text->size() > kMaxFileSize) return std::nullopt;
    auto config = decode_file(*text);
    if (!config || config->schema_version != kSchemaVersion) return std::nullopt;
    auto release = release_prefix(config->server_version);
    // The test for an empty release comes first because two versions that both fail to parse would
    // compare equal.
    if (!release || release != release_prefix(QARV_VERSION)) return std::nullopt;
    std::int64_t age = saturating_sub(now_secs, config->cached_at);
    // The limit holds both ways: a time in the future, as after the clock was set back, is
    // accepted up to the same distance.
    if (age < -kMaxAgeSecs || age > kMaxAgeSecs) return std::nullopt;
    return std::move(*config);
}

tl::expected<bool, Error> StartupConfig::update_cache(const StartupConfig& config, const EnvLookup& env) {
    auto home = paths::qarv_home(env);
    // False means that nothing was written, be it for lack of a home or because the content is
    // unchanged; true comes only after a write.
    if (!home) return false;
    return update_at(*home / kFileName, config);
}

tl::expected<bool, Error> StartupConfig::update_at(const std::filesystem::path& path, const StartupConfig& config) {
    return update_at_time(path, config, unix_now());
}

namespace {

tl::expected<bool, Error> write_config(const std::filesystem::path& path, const StartupConfig& config) {
    // The home holds private history too: created for the owner only.
    if (auto made = fs::create_dirs(path.parent_path(), 0700); !made) return tl::unexpected(std::move(made.error()));
    // Runs after the directory has been made, since the file is written inside it.
    if (auto written = fs::write_atomic(path, serialize(config)); !written)
        return tl::unexpected(std::move(written.error()));
    return true;
}

}  // namespace

tl::expected<bool, Error> StartupConfig::update_at_time(const std::filesystem::path& path,
                                                        const StartupConfig& config, std::int64_t now_secs) {
    // A file refused for any reason, age and release included, counts as nothing stored: the
    // snapshot is then written in full and takes over no theme.
    auto stored = load_from_at(path, now_secs);
    // A snapshot built from the app-server's reading knows nothing of the
    // terminal: it keeps the automatic theme stored before.
    StartupConfig next = config;
    if (!next.auto_theme && stored) next.auto_theme = stored->auto_theme;
    // Compared after the theme is carried over, or a snapshot without one would differ each time.
    // An unchanged file keeps its old cached_at until load_from_at finds it too old, and the next
    // update then writes it afresh.
    if (stored && stored->same_content(next)) return false;
    return write_config(path, next);
}

tl::expected<bool, Error> StartupConfig::remember_auto_theme(std::string_view theme, const EnvLookup& env) {
    auto home = paths::qarv_home(env);
    if (!home) return false;
    const auto path = *home / kFileName;
    // Without a snapshot there is no first frame to prepare: the next start
    // resolves it again.
    auto stored = load_from(path);
    // An unset auto_theme equals no text, so the first theme is always stored.
    if (!stored || stored->auto_theme == theme) return false;
    // Only the theme changes; cached_at stays, so saving a theme does not prolong the snapshot's
    // life.
    stored->auto_theme = std::string(theme);
    return write_config(path, *stored);
}

}  // namespace qarv::utils::startup_cache
