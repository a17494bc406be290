// The cached start-up configuration, `ui_startup_config.json` in the program
// home: a snapshot of the runtime values the first frames need (theme, model
// label, agents, skills and a few counts) so that they can be drawn before the
// app-server has answered.
//
//   StartupConfig::defaults()        the built-in configuration
//   StartupConfig::from_runtime(v, reading)
//                                    built from a "runtime/read" result; nothing
//                                    when a required member is missing
//   StartupConfig::load() / load_from(path)
//                                    the stored snapshot when it is acceptable:
//                                    at most 1 MiB, well-formed, schema 9, written
//                                    for an app-server of our major.minor release,
//                                    and dated within seven days of now (either
//                                    way); nothing otherwise, never an error
//   StartupConfig::update_cache(c) / update_at(path, c)
//                                    writes the snapshot (atomically) unless the
//                                    stored one equals it in all but `cachedAt`;
//                                    true when it wrote
//   StartupConfig::remember_auto_theme(t)
//                                    keeps what "auto" resolved to for the next
//                                    start's first frame
//
// The file is one JSON object with the fields below in declaration order (keys
// in camelCase), pretty-printed with two-space indents and a final line feed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/env.hpp"
#include "common/error.hpp"
#include "server/json.hpp"
#include "server/proto_agents.hpp"

namespace qarv::utils::startup_cache {

using server::json::Json;
using server::proto_agents::AgentSummary;

inline constexpr std::string_view kFileName = "ui_startup_config.json";
inline constexpr std::uint32_t kSchemaVersion = 9;
inline constexpr std::size_t kMaxFileSize = 1'048'576;
inline constexpr std::int64_t kMaxAgeSecs = 604'800;
inline constexpr std::size_t kMaxSkills = 256;

// (name, description) of a skill.
using Skill = std::pair<std::string, std::string>;

struct StartupConfig {
    std::uint32_t schema_version = kSchemaVersion;
    std::string server_version = QARV_VERSION;
    std::string theme = "auto";
    bool disable_welcome_banner_animation = false;
    bool autocopy_to_clipboard = true;
    std::string active_model;  // "{displayName}[{thinking}]"
    std::string active_model_display_name;
    bool images_supported = false;
    std::uint64_t models_count = 0;
    std::string default_agent = "accept-edits";
    std::vector<AgentSummary> agents;
    std::vector<Skill> skills;
    std::uint64_t skills_count = 0;  // skills not built in
    std::uint64_t hooks_count = 0;
    std::uint64_t connectors_connected = 0;
    std::uint64_t connectors_total = 0;
    std::uint64_t mcp_servers_enabled = 0;
    std::uint64_t mcp_servers_total = 0;
    std::uint64_t context_window = 0;
    bool narrator_enabled = false;
    bool enable_update_checks = true;
    bool enable_system_trust_store = false;
    std::int64_t cached_at = 0;  // Unix seconds
    // What the automatic theme resolved to on the last run ("ansi-dark" or
    // "ansi-light"): the first frame's guess before the terminal answers.
    // Optional in the file; older files lack it.
    std::optional<std::string> auto_theme;

    bool operator==(const StartupConfig&) const = default;
    // Equal in every field but `cached_at`.
    bool same_content(const StartupConfig& other) const;

    static StartupConfig defaults();
    static std::optional<StartupConfig> from_runtime(std::string_view server_version, const Json& reading);
    static std::optional<StartupConfig> from_runtime_at(std::string_view server_version, const Json& reading,
                                                        std::int64_t now_secs);

    static std::optional<StartupConfig> load(const EnvLookup& env = process_env());
    static std::optional<StartupConfig> load_from(const std::filesystem::path& path);
    static std::optional<StartupConfig> load_from_at(const std::filesystem::path& path, std::int64_t now_secs);

    // False without a home directory or when nothing but `cached_at` changed.
    static tl::expected<bool, Error> update_cache(const StartupConfig& config, const EnvLookup& env = process_env());
    static tl::expected<bool, Error> update_at(const std::filesystem::path& path, const StartupConfig& config);
    static tl::expected<bool, Error> update_at_time(const std::filesystem::path& path, const StartupConfig& config,
                                                    std::int64_t now_secs);
    // Writes the automatic theme resolved in this process into the stored
    // snapshot, when there is one and it says otherwise (true when it wrote).
    // Snapshots written later without an answer of their own keep it.
    static tl::expected<bool, Error> remember_auto_theme(std::string_view theme,
                                                         const EnvLookup& env = process_env());
};

// The file's text: pretty JSON and a final line feed.
std::string serialize(const StartupConfig& config);
// Decodes a file's text strictly (no acceptance checks): the error reads
// "missing field `x`", "duplicate field `x`", or the parser's or type message.
tl::expected<StartupConfig, std::string> decode_file(std::string_view text);

// ask, plan, accept-edits, auto-approve.
std::vector<AgentSummary> builtin_agents();
// The first 256 (name, description) pairs of "/runtime/skills" of a reading.
std::vector<Skill> cached_skills(const Json& reading);
// The major and minor release numbers of a version text ("2.26.9-rc1" gives (2, 26)).
std::optional<std::pair<std::uint64_t, std::uint64_t>> release_prefix(std::string_view version);
// The non-negative integer at a JSON pointer ("/a/b") of `value`, else 0.
std::uint64_t usize_at(const Json& value, std::string_view pointer);

// Whole Unix seconds now; 0 when the clock is before 1970.
std::int64_t unix_now();

}  // namespace qarv::utils::startup_cache
