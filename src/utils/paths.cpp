/*
 * Works out the user's directories from environment values and the file system. qarv_home and
 * expand_tilde share one home lookup that can fall back to USERPROFILE, while collapse_home and
 * the directory warning read HOME alone. resolve_add_dirs expands each entry before canonicalising
 * it. Failures show as an empty result or unchanged input, except in resolve_add_dirs, which
 * throws.
 */
#include "utils/paths.hpp"

#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"

namespace qarv::utils::paths {
namespace {

namespace fs = std::filesystem;

// $HOME when set (even empty), else $USERPROFILE; nothing when the value is empty.
std::optional<std::string> user_home_value(const EnvLookup& env) {
    auto home = env("HOME");
    if (!home) home = env("USERPROFILE");
    if (!home || home->empty()) return std::nullopt;
    return home;
}

// Path components with empty ones and non-leading "." dropped, so "/usr/" and
// "/usr//." compare equal to "/usr".
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& s = part.native();
        if (s.empty() || (s == "." && !out.empty())) continue;
        out.push_back(s);
    }
    return out;
}

}  // namespace

std::optional<fs::path> qarv_home(const EnvLookup& env) {
    if (auto home = env("QARV_HOME"); home && !home->empty()) return fs::path(*home);
    auto user = user_home_value(env);
    if (!user) return std::nullopt;
    return fs::path(*user) / ".qarv";
}

std::optional<fs::path> tilde_rest(const fs::path& path) {
    const std::string& s = path.native();
    if (s == "~") return fs::path();
    if (s.size() >= 2 && s[0] == '~' && s[1] == '/') {
        // Skips a whole run of slashes, so "~//a" gives "a". A rest that began with "/" would be
        // absolute, and joining it in expand_tilde would discard the home.
        std::size_t start = s.find_first_not_of('/', 1);
        return start == std::string::npos ? fs::path() : fs::path(s.substr(start));
    }
    return std::nullopt;
}

fs::path expand_tilde(const fs::path& path, const EnvLookup& env) {
    auto rest = tilde_rest(path);
    if (!rest) return path;
    auto home = user_home_value(env);
    if (!home) return path;
    // Joining with an empty path would add a trailing slash, so "~" alone gives the home as it
    // stands.
    return rest->empty() ? fs::path(*home) : fs::path(*home) / *rest;
}

std::string collapse_home(std::string_view text, const EnvLookup& env) {
    auto home = env("HOME");
    if (!home || !text::is_valid_utf8(*home)) return std::string(text);
    if (!home->empty() && text == *home) return "~";
    // An empty HOME would make the prefix below "/" and turn "/etc" into "~/etc".
    if (home->empty()) return std::string(text);
    // The slash makes the match end at a whole component: with HOME "/home/al", "/home/alice"
    // stays as it is.
    std::string prefix = *home + "/";
    if (text.substr(0, prefix.size()) == prefix) return "~/" + std::string(text.substr(prefix.size()));
    return std::string(text);
}

std::vector<std::string> resolve_add_dirs(const std::vector<fs::path>& dirs, const EnvLookup& env) {
    std::vector<std::string> roots;
    roots.reserve(dirs.size());
    for (const auto& entry : dirs) {
        std::error_code ec;
        // Needs an existing path and resolves symbolic links, so the directory check below sees
        // the final target.
        fs::path canonical = fs::canonical(expand_tilde(entry, env), ec);
        if (ec)
            throw Error("--add-dir path does not exist or is not a directory: " + entry.native(), ec.message());
        if (!fs::is_directory(canonical, ec) || ec)
            throw Error("--add-dir path is not a directory: " + entry.native());
        if (!text::is_valid_utf8(canonical.native())) throw Error("--add-dir path is not valid UTF-8");
        roots.push_back(canonical.native());
    }
    return roots;
}

std::optional<std::string> dangerous_directory_reason(const EnvLookup& env) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    auto home = env("HOME");
    if (!home) return std::nullopt;
    return dangerous_directory_reason_at(cwd, fs::path(*home));
}

std::optional<std::string> dangerous_directory_reason_at(const fs::path& cwd, const fs::path& home) {
    // The first match wins: with a home of "/usr" the answer is the home directory.
    const std::pair<fs::path, const char*> places[] = {
        {home, "home directory"},
        {home / "Documents", "Documents folder"},
        {home / "Desktop", "Desktop folder"},
        {home / "Downloads", "Downloads folder"},
        {home / "Pictures", "Pictures folder"},
        {home / "Movies", "Movies folder"},
        {home / "Music", "Music folder"},
        {home / "Library", "Library folder"},
        {"/Applications", "Applications folder"},
        {"/System", "System folder"},
        {"/Library", "System Library folder"},
        {"/usr", "System usr folder"},
        {"/private", "System private folder"},
    };
    // Whole component lists are compared, so only the place itself matches: "/usr/bin" has one
    // component more than "/usr" and gives nothing.
    auto here = components(cwd);
    for (const auto& [place, label] : places) {
        if (components(place) == here) return std::string("You are in the ") + label;
    }
    return std::nullopt;
}

}  // namespace qarv::utils::paths
