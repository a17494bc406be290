#include "qarv_code_project/items.hpp"

#include <algorithm>
#include <tuple>

#include "common/casefold.hpp"
#include "common/text.hpp"
#include "utils/fuzzy.hpp"

namespace qarv::qarv_code_project::items {

namespace items_detail {

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string_view trimmed_url(std::string_view url) { return strip_trailing_slashes(text::trim(url)); }

// The host part of a label (after any scheme, before the first "/") loses
// everything up to its last "@": a user name or a token never shows.
std::string drop_user_part(std::string label) {
    const std::size_t scheme = label.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = label.find('/', start);
    // A text with neither a scheme nor a path is no URL: it stays as it is.
    if (scheme == std::string::npos && end == std::string::npos) return label;
    if (end == std::string::npos) end = label.size();
    const std::size_t at = label.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) label.erase(start, at + 1 - start);
    return label;
}

// "git@{known host}:", the host's SSH shorthand.
constexpr std::string_view kShorthandUser = "git@";
bool is_known_shorthand(std::string_view s) {
    const std::size_t host_end = kShorthandUser.size() + kKnownHost.size();
    return s.size() > host_end && s.substr(0, kShorthandUser.size()) == kShorthandUser &&
           s.substr(kShorthandUser.size(), kKnownHost.size()) == kKnownHost && s[host_end] == ':';
}

bool contains(std::string_view haystack, std::string_view needle) {
    return needle.empty() || haystack.find(needle) != std::string_view::npos;
}

bool is_ascii(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the folded `text` holds `folded_needle`. Folding ASCII only lowers
// its letters, so plain ASCII is searched as it stands, without a copy.
bool folded_contains(std::string_view text, std::string_view folded_needle) {
    if (folded_needle.empty()) return true;
    if (!is_ascii(text)) return contains(casefold::fold(text), folded_needle);
    return std::search(text.begin(), text.end(), folded_needle.begin(), folded_needle.end(),
                       [](char a, char b) { return ascii_lower(a) == b; }) != text.end();
}

// `text` folded, appended to `out`.
void append_folded(std::string_view text, std::string& out) {
    if (!is_ascii(text)) {
        out += casefold::fold(text);
        return;
    }
    const std::size_t at = out.size();
    out.append(text);
    for (std::size_t i = at; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
}

}  // namespace items_detail

Item Item::project(std::size_t index, std::uint8_t rank) {
    Item item;
    item.kind = Kind::Project;
    item.index = index;
    item.rank = rank;
    return item;
}
Item Item::load_more() {
    Item item;
    item.kind = Kind::LoadMore;
    return item;
}
Item Item::create(std::string name, bool recommended) {
    Item item;
    item.kind = Kind::Create;
    item.text = std::move(name);
    item.recommended = recommended;
    return item;
}
Item Item::unlink() {
    Item item;
    item.kind = Kind::Unlink;
    return item;
}
Item Item::header(std::string text) {
    Item item;
    item.kind = Kind::Header;
    item.text = std::move(text);
    return item;
}

std::optional<std::string> Item::option_id(const PickerView& view) const {
    switch (kind) {
        case Kind::Project:
            if (index >= view.state.projects.size()) return std::nullopt;
            return "project:" + view.state.projects[index].project_id;
        case Kind::LoadMore:
            return "action:load_more";
        case Kind::Create:
            return "action:create";
        case Kind::Unlink:
            return "action:unlink";
        case Kind::Header:
            break;
    }
    return std::nullopt;
}

std::string Item::label(const PickerView& view) const {
    switch (kind) {
        case Kind::Project:
            return index < view.state.projects.size() ? view.state.projects[index].name : std::string();
        case Kind::LoadMore:
            return "Load more projects...";
        case Kind::Create:
            return "Create new project";
        case Kind::Unlink:
            return "Unlink project";
        case Kind::Header:
            break;
    }
    return text;
}

namespace items_detail {

// url_path into `out`, whose storage is reused.
void url_path_into(std::string_view text, std::string& out) {
    std::string_view rest;
    if (text.substr(0, 2) == "//") {
        rest = text.substr(2);
    } else if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        rest = text.substr(scheme + 3);
    } else {
        out.assign(text);
        return;
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        out.assign(text);
        return;
    }
    const std::string_view host = rest.substr(0, slash);
    std::string_view path = rest.substr(slash + 1);
    const auto query = std::find_if(path.begin(), path.end(), [](char c) { return c == '?' || c == '#'; });
    path = path.substr(0, static_cast<std::size_t>(query - path.begin()));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    out.assign(host);
    out += '/';
    out += path;
}

// normalize_repo_url into `out`, whose storage is reused: a row build
// normalizes each repository of every project.
void normalize_repo_url_into(std::string_view url, std::string& out) {
    const std::string_view s = trimmed_url(url);
    if (is_known_shorthand(s)) {
        const std::string_view rest = s.substr(kShorthandUser.size() + kKnownHost.size() + 1);
        out.assign(kKnownHost).append(1, '/').append(rest);
    } else {
        url_path_into(s, out);
    }
    out.resize(without_git_suffix(strip_trailing_slashes(out)).size());
    // ASCII letters are lowered in one pass; text with other characters is
    // then lowered whole.
    unsigned char seen = 0;
    for (char& c : out) {
        seen |= static_cast<unsigned char>(c);
        c = ascii_lower(c);
    }
    if (seen >= 0x80) out = utils::fuzzy::to_lower(out);
}

}  // namespace items_detail

std::string url_path(std::string_view text) {
    std::string out;
    items_detail::url_path_into(text, out);
    return out;
}

std::string_view without_git_suffix(std::string_view text) {
    if (text.size() > 3 && text.substr(text.size() - 4) == ".git") text.remove_suffix(4);
    return text;
}

std::string normalize_repo_url(std::string_view url) {
    std::string out;
    items_detail::normalize_repo_url_into(url, out);
    return out;
}

std::string repo_url_label(std::string_view url) {
    const std::string_view trimmed = items_detail::trimmed_url(url);
    std::string_view s = trimmed;
    if (s.substr(0, 6) == "ssh://") s.remove_prefix(6);
    std::string label;
    bool done = false;
    if (s.substr(0, 4) == "git@" && s.size() > 4) {
        const auto sep = s.find_first_of("/:", 4);
        if (sep != std::string_view::npos) {
            label = std::string(s.substr(4, sep - 4)) + "/" + std::string(s.substr(sep + 1));
            done = true;
        }
    }
    if (!done) label = url_path(trimmed);
    label = items_detail::drop_user_part(std::move(label));
    return std::string(without_git_suffix(items_detail::strip_trailing_slashes(label)));
}

std::uint8_t rank(const PickerView& view, const Project& project) {
    const auto& link = view.context.saved_link;
    if (link && link->project_id == project.project_id &&
        normalize_repo_url(link->repo_url) == normalize_repo_url(view.context.repo_url))
        return kRankLinked;
    return project.repositories.size() == 1 ? kRankExact : kRankWorking;
}

std::string suggested_project_name(std::string_view search, const PickerView& view) {
    if (auto s = text::trim(search); !s.empty()) return std::string(s);
    if (auto name = text::trim(view.context.repo_name); !name.empty()) return std::string(name);
    const std::string key = normalize_repo_url(view.context.repo_url);
    const auto slash = key.rfind('/');
    std::string last = slash == std::string::npos ? key : key.substr(slash + 1);
    if (!last.empty()) return last;
    return "qarv-project";
}

std::vector<Item> build_project_picker_items(const PickerView& view, std::string_view search) {
    const std::string query = casefold::fold(text::trim(search));
    const std::string key = normalize_repo_url(view.context.repo_url);
    // rank() for every project, with the saved link's URL normalized once.
    const auto& link = view.context.saved_link;
    const bool link_here = link && normalize_repo_url(link->repo_url) == key;
    const auto rank_of = [&](const Project& p) {
        if (link_here && link->project_id == p.project_id) return kRankLinked;
        return p.repositories.size() == 1 ? kRankExact : kRankWorking;
    };
    // Every list key rebuilds the rows: the names kept are folded once, into
    // one buffer, and the rows are sorted as small records.
    struct Kept {
        std::uint8_t rank;
        std::size_t index;
        std::size_t folded_at;
        std::size_t folded_size;
    };
    std::vector<Kept> kept;
    std::string folded;
    std::string normalized;
    // The projects of this repository mostly spell its URL the same way: the
    // spellings already seen to match are not normalized again.
    std::vector<std::string_view> matching;
    const auto is_ours = [&](std::string_view url) {
        if (std::find(matching.begin(), matching.end(), url) != matching.end()) return true;
        items_detail::normalize_repo_url_into(url, normalized);
        if (normalized != key) return false;
        if (matching.size() < 8) matching.push_back(url);
        return true;
    };
    const auto& projects = view.state.projects;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const Project& p = projects[i];
        if (p.is_read_only) continue;
        const bool ours =
            std::any_of(p.repositories.begin(), p.repositories.end(), [&](const auto& r) { return is_ours(r.repo_url); });
        if (!ours) continue;
        const std::size_t at = folded.size();
        items_detail::append_folded(p.name, folded);
        const std::string_view name = std::string_view(folded).substr(at);
        if (!items_detail::contains(name, query) &&
            std::none_of(p.repositories.begin(), p.repositories.end(),
                         [&](const auto& r) { return items_detail::folded_contains(r.repo_url, query); })) {
            folded.resize(at);
            continue;
        }
        kept.push_back({rank_of(p), i, at, name.size()});
    }
    // The index makes the order total, so this is the stable order of (rank, name).
    const auto name_of = [&](const Kept& k) { return std::string_view(folded.data() + k.folded_at, k.folded_size); };
    std::sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (const int c = name_of(a).compare(name_of(b)); c != 0) return c < 0;
        return a.index < b.index;
    });
    const bool more = view.state.next_cursor.has_value();
    std::vector<Item> out;
    out.reserve(kept.size() + 7);
    if (!kept.empty() || more) out.push_back(Item::header("Projects"));
    for (const auto& k : kept) out.push_back(Item::project(k.index, k.rank));
    if (more) out.push_back(Item::load_more());
    out.push_back(Item::header(" "));
    out.push_back(Item::header(" "));
    out.push_back(Item::header("Actions"));
    out.push_back(Item::create(suggested_project_name(search, view), kept.empty() && !more));
    if (view.context.saved_link) out.push_back(Item::unlink());
    return out;
}

}  // namespace qarv::qarv_code_project::items
