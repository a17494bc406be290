// Ignore rules with git's pattern syntax, and the set of ignore files that
// decide whether a workspace path is excluded.
//
// `PatternList` is one ignore file: comments, blank lines, "!" negation, a
// trailing "/" for directories only, patterns with a "/" anchored to the file's
// directory, "**" across directories, "?", "*", bracket classes ("[a-z]",
// "[!x]", "[[:digit:]]") and "\" escapes. The last matching pattern decides.
//
// `Matcher` answers for paths below a root, the way a directory walk of that
// root treats them: ".ignore" files anywhere; ".gitignore" files, the
// repository's ".git/info/exclude" and the user's global excludes file only
// inside a git repository; the ignore files of the root's parent directories
// too. A path inside an excluded directory is excluded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qarv::utils::gitignore {

enum class Verdict { None, Ignore, Allow };

class PatternList {
public:
    static PatternList parse(std::string_view text);
    // Reads a file; a missing or unreadable file gives an empty list.
    static PatternList load(const std::filesystem::path& file);

    // `path` is relative to the directory the patterns belong to, "/"-separated.
    Verdict match(std::string_view path, bool is_dir) const;
    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        std::string glob;  // without "!", leading "/" and trailing "/"
        bool negated = false;
        bool dir_only = false;
        bool basename = false;  // no "/" inside: matched against the last component
    };
    std::vector<Pattern> patterns_;
};

// Git's wildcard match of `text` against `glob`; with `pathname`, "*", "?" and
// classes never match "/" and "**" between slashes spans directories.
bool wildmatch(std::string_view glob, std::string_view text, bool pathname);

// The user's global excludes file: core.excludesFile from the user's git
// configuration, else $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore.
std::filesystem::path global_excludes_file();

class Matcher {
public:
    // `global` is the global excludes file to use.
    Matcher(std::filesystem::path root, const std::filesystem::path& global);
    explicit Matcher(std::filesystem::path root) : Matcher(root, global_excludes_file()) {}

    // Whether `rel` ("/"-separated, relative to the root, not empty) is
    // excluded, itself or through one of its parent directories.
    bool excluded(std::string_view rel, bool is_dir);
    // Whether the entry itself is excluded, its parent directories taken as
    // admitted (what a walk asks as it descends).
    bool entry_excluded(std::string_view rel, bool is_dir);

private:
    struct Level {
        PatternList ignore;
        PatternList git;
        PatternList exclude;
        bool has_git = false;
    };
    const Level& level(const std::string& rel_dir);
    static Level load_level(const std::filesystem::path& dir);

    std::filesystem::path root_;
    std::string root_text_;                   // root relative to "/", no leading or trailing "/"
    std::vector<std::pair<std::string, Level>> parents_;  // above the root, nearest first, with their path
    std::unordered_map<std::string, Level> levels_;       // by directory relative to the root
    PatternList global_;
};

}  // namespace qarv::utils::gitignore
