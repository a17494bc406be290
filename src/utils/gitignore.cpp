/*
 * Decides whether a path below a root directory is hidden by ignore rules, following git's
 * layering of rule files. Rule text is parsed into ordered pattern lists, and a recursive wildcard
 * matcher tests each glob against a path or its last component. A matcher loads the rules of the
 * root's parents when it is built and those of inner directories when a query first needs them. A
 * query tests each ancestor directory before the entry itself, collects one verdict per kind of
 * rule file from the nearest directory outwards, and lets the first kind with an opinion decide.
 */
#include "utils/gitignore.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qarv::utils::gitignore {
namespace {

// Result of one matching attempt. The two aborts tell enclosing stars when to stop retrying:
// AbortAll means that no later start in the text can help, AbortToStarStar that only a star
// allowed to cross "/" may go on. Without them, patterns with several stars would retry hopeless
// positions.
enum class Wild { Match, NoMatch, AbortAll, AbortToStarStar };

// Characters with a meaning of their own in a pattern. After a star, anything else can be searched
// for directly instead of by recursion.
bool glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// `c` is unsigned because the <cctype> functions are undefined for negative values other than EOF,
// which a plain char above 0x7f could produce.
bool class_has(std::string_view name, unsigned char c) {
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return std::isspace(c);
    if (name == "upper") return std::isupper(c);
    return std::isxdigit(c);  // "xdigit"; other names are rejected by the caller
}

bool known_class(std::string_view name) {
    for (std::string_view n : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
                               "space", "upper", "xdigit"})
        if (n == name) return true;
    return false;
}

// Git's wildcard matcher, on views: `p` indexes the pattern, `t` the text.
Wild dowild(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool pathname) {
    // Reads past the end as NUL, so the lookahead after a star or "[" needs no bounds check of its
    // own.
    auto pat_at = [&](std::size_t i) -> char { return i < pat.size() ? pat[i] : '\0'; };
    for (; p < pat.size(); ++p, ++t) {
        char p_ch = pat[p];
        // Text has run out with pattern left over. Only a star can match nothing, and a later
        // start would leave even less text, hence the abort instead of a plain mismatch.
        if (t >= text.size() && p_ch != '*') return Wild::AbortAll;
        char t_ch = t < text.size() ? text[t] : '\0';
        switch (p_ch) {
        case '\\':
            // An escaped character is compared literally. A backslash that ends the pattern has
            // nothing to escape and fails the match.
            if (++p >= pat.size()) return Wild::NoMatch;
            if (t_ch != pat[p]) return Wild::NoMatch;
            continue;
        default:
            if (t_ch != p_ch) return Wild::NoMatch;
            continue;
        case '?':
            if (pathname && t_ch == '/') return Wild::NoMatch;
            continue;
        case '*': {
            bool match_slash;
            if (pat_at(++p) == '*') {
                // `p` is on the second star here, so this is the index of the first one; the
                // character before it shows whether the stars begin a component.
                std::size_t first = p - 1;
                while (pat_at(++p) == '*') {
                }
                bool after_slash = first == 0 || pat[first - 1] == '/';
                bool before_slash =
                    p >= pat.size() || pat[p] == '/' || (pat[p] == '\\' && pat_at(p + 1) == '/');
                if (!pathname || (after_slash && before_slash)) {
                    if (pathname && p < pat.size() && pat[p] == '/' &&
                        dowild(pat, p + 1, text, t, pathname) == Wild::Match)
                        return Wild::Match;
                    match_slash = true;
                } else {
                    match_slash = false;
                }
            } else {
                match_slash = !pathname;
            }
            if (p >= pat.size()) {
                if (!match_slash && text.find('/', t) != std::string_view::npos) return Wild::NoMatch;
                return Wild::Match;
            }
            if (!match_slash && pat[p] == '/') {
                auto slash = text.find('/', t);
                if (slash == std::string_view::npos) return Wild::NoMatch;
                t = slash;  // the slash is consumed by the loop
                break;
            }
            // Tries each place where the star could end, shortest first, by matching the rest of
            // the pattern from there.
            while (true) {
                if (t >= text.size()) break;
                // With "*.c" and "main.c" this moves `t` from 0 straight to 4, so a single
                // recursion on ".c" settles it.
                if (!glob_special(pat[p])) {
                    // A literal follows: skip ahead to its next occurrence.
                    char lit = pat[p];
                    while (t < text.size() && (match_slash || text[t] != '/') && text[t] != lit) ++t;
                    if (t >= text.size() || text[t] != lit) return Wild::NoMatch;
                }
                Wild m = dowild(pat, p, text, t, pathname);
                if (m != Wild::NoMatch) {
                    // A match or AbortAll is final for this star. AbortToStarStar from an inner
                    // star is final only if this one cannot cross slashes either; otherwise the
                    // search goes on.
                    if (!match_slash || m != Wild::AbortToStarStar) return m;
                } else if (!match_slash && text[t] == '/') {
                    // This star may not swallow the slash, so its search ends here; an outer "**"
                    // can still move past it.
                    return Wild::AbortToStarStar;
                }
                ++t;
            }
            return Wild::AbortAll;
        }
        case '[': {
            if (++p >= pat.size()) return Wild::AbortAll;
            p_ch = pat[p];
            // "^" and "!" both negate a class.
            if (p_ch == '^') p_ch = '!';
            bool negated = p_ch == '!';
            if (negated) {
                if (++p >= pat.size()) return Wild::AbortAll;
                p_ch = pat[p];
            }
            // The possible start of a range, or 0 when there is none. It is cleared after a range
            // or a named class, so in "[a-c-e]" the second "-" is an ordinary member and the class
            // accepts a, b, c, "-" and e.
            char prev_ch = 0;
            bool matched = false;
            const unsigned char ut = static_cast<unsigned char>(t_ch);
            // The closing bracket is tested only after a member has been read, so a "]" in first
            // place is a member: "[]a]" accepts "]" and "a".
            do {
                if (p >= pat.size()) return Wild::AbortAll;
                p_ch = pat[p];
                if (p_ch == '\\') {
                    if (++p >= pat.size()) return Wild::AbortAll;
                    p_ch = pat[p];
                    if (t_ch == p_ch) matched = true;
                } else if (p_ch == '-' && prev_ch && p + 1 < pat.size() && pat[p + 1] != ']') {
                    p_ch = pat[++p];
                    if (p_ch == '\\') {
                        if (++p >= pat.size()) return Wild::AbortAll;
                        p_ch = pat[p];
                    }
                    if (ut <= static_cast<unsigned char>(p_ch) && ut >= static_cast<unsigned char>(prev_ch))
                        matched = true;
                    p_ch = 0;
                } else if (p_ch == '[' && pat_at(p + 1) == ':') {
                    std::size_t s = p + 2;
                    std::size_t e = s;
                    while (e < pat.size() && pat[e] != ']') ++e;
                    if (e >= pat.size()) return Wild::AbortAll;
                    if (e == s || pat[e - 1] != ':') {
                        // Not a "[:name:]": the "[" is an ordinary member.
                        p_ch = '[';
                        if (t_ch == p_ch) matched = true;
                    } else {
                        std::string_view name = pat.substr(s, e - 1 - s);
                        // An unknown class name makes the attempt fail outright instead of being
                        // read as single characters.
                        if (!known_class(name)) return Wild::AbortAll;
                        if (class_has(name, ut)) matched = true;
                        // Moves to the "]" that ends the name; the increment below then steps over
                        // it, so it is not taken for the end of the whole class.
                        p = e;
                        p_ch = 0;
                    }
                } else if (t_ch == p_ch) {
                    matched = true;
                }
                prev_ch = p_ch;
                ++p;
            } while (p >= pat.size() || pat[p] != ']');
            // In pathname mode a class does not match "/", even a negated one such as "[!a]".
            if (matched == negated || (pathname && t_ch == '/')) return Wild::NoMatch;
            continue;
        }
        }
    }
    return t < text.size() ? Wild::NoMatch : Wild::Match;
}

// Trailing spaces are dropped unless escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t keep = line.size();
    // Start of the current run of unescaped spaces; any other character resets it, so only a run
    // reaching the end is cut. The character after a backslash is skipped: "a\" followed by two
    // spaces keeps the first space and loses the second.
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            if (last_space == std::string_view::npos) last_space = i;
        } else if (c == '\\') {
            if (++i >= line.size()) return line;
            last_space = std::string_view::npos;
        } else {
            last_space = std::string_view::npos;
        }
    }
    if (last_space != std::string_view::npos) keep = last_space;
    return line.substr(0, keep);
}

// A file that cannot be opened reads as empty, so absent rule files simply contribute no patterns.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// core.excludesFile from one git configuration file, or empty.
std::string excludes_from_config(const std::filesystem::path& file) {
    std::istringstream in(read_file(file));
    std::string line;
    std::string section;
    std::string found;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            auto close = t.find(']');
            // Section and key names are compared in lower case, so "[Core]" with "excludesFile" is
            // found too.
            section = lower_ascii(trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        if (section != "core") continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (lower_ascii(trim(t.substr(0, eq))) != "excludesfile") continue;
        std::string value = trim(t.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // No early return: when the key occurs more than once, the last value wins.
        found = value;
    }
    return found;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The git directory holding "info/exclude" for a directory's ".git" entry: the
// directory itself, or for a linked worktree the common directory named by the
// "gitdir:" file.
std::filesystem::path common_git_dir(const std::filesystem::path& dot_git) {
    if (is_dir(dot_git)) return dot_git;
    std::string text = read_file(dot_git);
    // An empty path tells the caller that there is no exclude file to load.
    if (!text.starts_with("gitdir:")) return {};
    std::filesystem::path gitdir = trim(std::string_view(text).substr(7));
    // A relative "gitdir:" is resolved against the directory that holds the ".git" file, not the
    // working directory.
    if (gitdir.is_relative()) gitdir = dot_git.parent_path() / gitdir;
    std::string common = trim(read_file(gitdir / "commondir"));
    if (common.empty()) return gitdir;
    std::filesystem::path c = common;
    // A relative common directory counts from `gitdir`: "../.." in ".git/worktrees/x" leads back
    // to ".git".
    return c.is_relative() ? gitdir / c : c;
}

}  // namespace

bool wildmatch(std::string_view glob, std::string_view text, bool pathname) {
    return dowild(glob, 0, text, 0, pathname) == Wild::Match;
}

PatternList PatternList::parse(std::string_view text) {
    PatternList list;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Must come before the tests below, or a trailing space would hide the final "/" of a
        // directory pattern. A line of spaces alone becomes empty and is skipped.
        line = trim_trailing_spaces(line);
        Pattern pat;
        if (line.starts_with('!')) {
            pat.negated = true;
            line.remove_prefix(1);
        }
        if (line.ends_with('/')) {
            pat.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        // Tested after the trailing slash is removed but before the leading one is. So "build/"
        // matches by name at any depth, while "/build" is tied to the directory of its rule file
        // even though both store the glob "build".
        pat.basename = line.find('/') == std::string_view::npos;
        if (line.starts_with('/')) line.remove_prefix(1);
        pat.glob = std::string(line);
        list.patterns_.push_back(std::move(pat));
    }
    return list;
}

PatternList PatternList::load(const std::filesystem::path& file) { return parse(read_file(file)); }

Verdict PatternList::match(std::string_view path, bool is_dir) const {
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is the base
    // name.
    std::string_view base = path.substr(path.rfind('/') + 1);
    // Walked backwards because the last matching pattern wins: after "*.log" and "!keep.log",
    // "keep.log" is allowed.
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        bool hit = it->basename ? wildmatch(it->glob, base, false) : wildmatch(it->glob, path, true);
        if (hit) return it->negated ? Verdict::Allow : Verdict::Ignore;
    }
    return Verdict::None;
}

std::filesystem::path global_excludes_file() {
    std::string home = env("HOME");
    std::string xdg = env("XDG_CONFIG_HOME");
    std::filesystem::path config_dir = !xdg.empty() ? std::filesystem::path(xdg)
                                       : !home.empty() ? std::filesystem::path(home) / ".config"
                                                       : std::filesystem::path();
    std::string value;
    if (!config_dir.empty()) value = excludes_from_config(config_dir / "git" / "config");
    if (!home.empty()) {
        std::string v = excludes_from_config(std::filesystem::path(home) / ".gitconfig");
        // A value in the home directory's file overrides the one from the config directory, but
        // its absence does not erase it.
        if (!v.empty()) value = v;
    }
    if (!value.empty()) {
        if (value.starts_with("~/") && !home.empty()) return std::filesystem::path(home) / value.substr(2);
        return value;
    }
    if (config_dir.empty()) return {};
    return config_dir / "git" / "ignore";
}

Matcher::Level Matcher::load_level(const std::filesystem::path& dir) {
    Level level;
    level.ignore = PatternList::load(dir / ".ignore");
    level.git = PatternList::load(dir / ".gitignore");
    std::filesystem::path dot_git = dir / ".git";
    if (path_exists(dot_git)) {
        // Set even when no exclude file can be located, because it also marks where the repository
        // ends for `entry_excluded`.
        level.has_git = true;
        std::filesystem::path common = common_git_dir(dot_git);
        if (!common.empty()) level.exclude = PatternList::load(common / "info" / "exclude");
    }
    return level;
}

Matcher::Matcher(std::filesystem::path root, const std::filesystem::path& global) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root, ec);
    root_ = (ec ? root : abs).lexically_normal();
    // Trailing slashes must go: filename() of "/a/b/" is empty, which would spoil the relative
    // paths built below.
    std::string text = root_.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    root_ = text;
    // Parents, nearest first, each with the root's path relative to it.
    std::filesystem::path dir = root_;
    std::string below;
    // Stops at the filesystem root, which is its own parent. For a root "/a/b/c" the stored pairs
    // are "c" for "/a/b", "b/c" for "/a" and "a/b/c" for "/".
    while (dir.has_parent_path() && dir.parent_path() != dir) {
        std::string name = dir.filename().generic_string();
        below = below.empty() ? name : name + "/" + below;
        dir = dir.parent_path();
        parents_.emplace_back(below, load_level(dir));
    }
    if (!global.empty()) global_ = PatternList::load(global);
}

// Loads a directory's rules once and then answers from the cache, so later edits to its rule files
// go unnoticed by this matcher. The empty string stands for the root. `entry_excluded` keeps
// pointers to several results, so inserting a level must not move the others.
const Matcher::Level& Matcher::level(const std::string& rel_dir) {
    auto it = levels_.find(rel_dir);
    if (it != levels_.end()) return it->second;
    std::filesystem::path dir = rel_dir.empty() ? root_ : root_ / rel_dir;
    return levels_.emplace(rel_dir, load_level(dir)).first->second;
}

bool Matcher::entry_excluded(std::string_view rel, bool is_dir) {
    // The directories that can hold rules for `rel`, nearest first: its parents
    // inside the root, the root, then the root's own parents. Each is paired
    // with `rel` relative to it (built only for parents that have rules).
    thread_local std::vector<std::pair<const Level*, std::string_view>> chain;
    thread_local std::string dir_key;
    chain.clear();
    std::string_view dir = rel;
    while (true) {
        auto slash = dir.rfind('/');
        dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
        dir_key.assign(dir);
        // For "a/b/c.txt" the pairs are "a/b" with "c.txt", "a" with "b/c.txt", and the root with
        // the full path.
        chain.emplace_back(&level(dir_key), dir.empty() ? rel : rel.substr(dir.size() + 1));
        if (dir.empty()) break;
    }
    const std::size_t inner = chain.size();
    for (const auto& [below, l] : parents_) chain.emplace_back(&l, std::string_view());

    // Git's own rule files count only if some directory in the chain has a ".git"; ".ignore" files
    // apply regardless.
    bool any_git = false;
    for (const auto& s : chain) any_git = any_git || s.first->has_git;

    Verdict ignore = Verdict::None, git = Verdict::None, exclude = Verdict::None, global = Verdict::None;
    bool saw_git = false;
    std::string joined;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Level& l = *chain[i].first;
        // Computed before `saw_git` is updated, so the nearest directory with ".git" still
        // contributes its rules, while those further out no longer do.
        const bool use_git = any_git && !saw_git;
        saw_git = saw_git || l.has_git;
        // Skips levels that cannot change a verdict, which also avoids building a joined path for
        // them.
        const bool wanted = (ignore == Verdict::None && !l.ignore.empty()) ||
                            (use_git && ((git == Verdict::None && !l.git.empty()) ||
                                         (exclude == Verdict::None && !l.exclude.empty()) ||
                                         (l.has_git && global == Verdict::None && !global_.empty())));
        if (!wanted) continue;
        std::string_view path = chain[i].second;
        if (i >= inner) {
            // With root "/a/b/c", parent "/a" and `rel` "x.o", this gives "b/c/x.o". The string is
            // declared outside the loop so that the view taken of it stays valid.
            joined = parents_[i - inner].first + "/" + std::string(rel);
            path = joined;
        }
        // Only an undecided verdict is filled in, so the nearest directory with a matching pattern
        // wins for each kind of file.
        if (ignore == Verdict::None) ignore = l.ignore.match(path, is_dir);
        if (use_git) {
            if (git == Verdict::None) git = l.git.match(path, is_dir);
            if (exclude == Verdict::None) exclude = l.exclude.match(path, is_dir);
            // Global patterns are tested once, at the repository's top, with the path relative to
            // it.
            if (l.has_git && global == Verdict::None) global = global_.match(path, is_dir);
        }
    }
    // Precedence between the kinds: an Allow from ".ignore" ends the search and overrides an
    // Ignore from ".gitignore".
    for (Verdict v : {ignore, git, exclude, global})
        if (v != Verdict::None) return v == Verdict::Ignore;
    return false;
}

// For "a/b/c" this tests "a", then "a/b", both as directories, then the entry itself. An excluded
// ancestor settles it, so a negated pattern cannot bring back something below an excluded
// directory.
bool Matcher::excluded(std::string_view rel, bool is_dir) {
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
        if (entry_excluded(rel.substr(0, slash), true)) return true;
    return entry_excluded(rel, is_dir);
}

}  // namespace qarv::utils::gitignore
