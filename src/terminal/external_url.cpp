/*
 * Checks a link or file URL, then hands the target unchanged to the desktop's opener or, when an
 * environment variable names one, to a log file. open goes by the scheme; open_file resolves the
 * URL to a local path and looks at the file there. Both end in open_checked, which checks nothing
 * itself, so a new caller has to run the checks first. Refused targets are logged, made valid
 * UTF-8 where they may not be.
 */
#include "terminal/external_url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/fd_io.hpp"
#include "common/utf8.hpp"
#include "observability/log.hpp"
#include "terminal/detached.hpp"

namespace qarv::external_url {

namespace {

using observability::Level;
constexpr std::string_view kTarget = "qarv_rs::terminal::external_url";

// Folds ASCII letters only, whatever the locale, which is enough for the schemes, host and suffix
// compared here.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Valid UTF-8 with no character below U+0020 and none in U+007F..U+009F.
bool clean_text(std::string_view s) {
    if (!utf8::is_valid(s)) return false;
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        // Tested on code points, not bytes: U+009B is stored as C2 9B, but the byte 9B also occurs
        // inside ordinary letters such as U+00DB (C3 9B).
        if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return false;
        i += d.len;
    }
    return true;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must be there: in "%4" i + 2 equals the size 2 and the text is refused,
        // while "%41" has size 3 and gives 0x41, 'A'.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex(s[i + 1]);
        const int lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        // A NUL would cut the path short at c_str(), so stat would look at another file than the
        // one named.
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

}  // namespace

bool acceptable_url(std::string_view url) {
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",   "https",    "vscode",
                                                                 "cursor", "windsurf", "vscode-insiders"};
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    // The whole text before the first colon has to match an entry: "HTTPS" passes, "httpsx" does
    // not.
    const std::string_view scheme = url.substr(0, colon);
    if (std::none_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) { return iequals(s, scheme); }))
        return false;
    return clean_text(url);
}

std::optional<std::string> local_path(std::string_view target) {
    if (!clean_text(target)) return std::nullopt;
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || !iequals(target.substr(0, colon), "file")) return std::nullopt;
    std::string_view rest = target.substr(colon + 1);
    // Cuts at whichever of the two comes first; with neither, both are npos and all is kept. This
    // precedes decoding, so an encoded %3F or %23 stays part of the file name.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        // For "//localhost/tmp/a" the host is "localhost" and "/tmp/a" remains; "///tmp/a" has an
        // empty host. With no slash after the host there is no path to open.
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with("/")) return std::nullopt;
    auto path = percent_decode(rest);
    // Decoding can yield bytes the first check did not see: "%FF" is plain ASCII before it and
    // invalid UTF-8 after.
    if (!path || !utf8::is_valid(*path)) return std::nullopt;
    return path;
}

bool runs_when_opened(const std::string& path) {
    if (path.size() >= 8 && iequals(std::string_view(path).substr(path.size() - 8), ".desktop")) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // stat follows symbolic links, so a link to an executable counts as one. A single execute bit
    // is enough; directories, where that bit means search, do not count.
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool open(std::string_view url) {
    if (!acceptable_url(url)) {
        observability::log(Level::Warn, kTarget, "refusing to open url", {{"url", utf8::to_valid(url)}});
        return false;
    }
    return open_checked(url);
}

bool open_file(std::string_view target) {
    auto path = local_path(target);
    if (!path) {
        observability::log(Level::Warn, kTarget, "refusing to open attachment path", {{"path", utf8::to_valid(target)}});
        return false;
    }
    if (runs_when_opened(*path)) {
        // Opening a program or a desktop entry would run it.
        observability::log(Level::Warn, kTarget, "refusing to open executable file", {{"path", *path}});
        return false;
    }
    // The opener gets the URL as given; the decoded path serves only the check.
    return open_checked(target);
}

bool open_checked(std::string_view target) {
    if (const char* log_path = std::getenv("QARV_E2E_ACTION_LOG")) {
        nlohmann::ordered_json record;
        record["kind"] = "open_url";
        record["url"] = std::string(target);
        std::string line;
        try {
            // dump throws on text that is not valid UTF-8; nothing is written then.
            line = record.dump() + "\n";
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        const int fd = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        (void)fd_io::write_all(fd, line);
        ::close(fd);
        return true;
    }
    auto child = detached::spawn({"xdg-open", std::string(target)}, -1);
    if (!child) {
        observability::log(Level::Warn, kTarget, "failed to open url",
                           {{"err", child.error().message()}, {"url", utf8::to_valid(target)}});
        return false;
    }
    // Nothing else waits for the opener, so its exit status goes unseen.
    detached::reap_later(child->pid);
    return true;
}

}  // namespace qarv::external_url
