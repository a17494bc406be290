// The rows of the project picker, built from the app-server's view and the
// search text: the projects of this repository (read-only ones left out),
// ranked and filtered, then the actions. Pure functions.
//
//   auto rows = items::build_project_picker_items(view, "api");
//   rows[i].option_id(view);   // "project:p1", "action:create", ... (none for a header)
//   items::normalize_repo_url("git@code.example.com:Team/App.git");   // "code.example.com/team/app"
//   items::repo_url_label("https://user:token@host/a.git");           // "host/a"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/proto_projects.hpp"

namespace qarv::qarv_code_project::items {

using server::proto_projects::PickerView;
using server::proto_projects::Project;

// The code-hosting host whose SSH shorthand ("git@{host}:") is read as its https form.
inline constexpr std::string_view kKnownHost = "code.example.com";

// Ranks of a project row, best first.
inline constexpr std::uint8_t kRankLinked = 0;    // the project of this repository's saved link
inline constexpr std::uint8_t kRankExact = 1;     // one repository: this one
inline constexpr std::uint8_t kRankWorking = 2;   // several repositories, this one among them

struct Item {
    enum class Kind : std::uint8_t { Project, LoadMore, Create, Unlink, Header };
    Kind kind = Kind::Header;
    std::size_t index = 0;    // Project: into the view's projects
    std::uint8_t rank = 0;    // Project
    std::string text;         // Header: its text; Create: the suggested name
    bool recommended = false;  // Create: no project listed and none to load

    static Item project(std::size_t index, std::uint8_t rank);
    static Item load_more();
    static Item create(std::string name, bool recommended);
    static Item unlink();
    static Item header(std::string text);

    bool selectable() const { return kind != Kind::Header; }
    std::optional<std::string> option_id(const PickerView& view) const;
    std::string label(const PickerView& view) const;
    bool operator==(const Item&) const = default;
};

std::vector<Item> build_project_picker_items(const PickerView& view, std::string_view search);

// The form in which remote URLs are compared: host and path, lower case, no ".git".
std::string normalize_repo_url(std::string_view url);
// "host/team/app", for display after "Repository: "; the user part of a host is dropped.
std::string repo_url_label(std::string_view url);

std::uint8_t rank(const PickerView& view, const Project& project);
// "host/path" of a URL with a scheme (or "//"), query and fragment cut; other text unchanged.
std::string url_path(std::string_view text);
std::string suggested_project_name(std::string_view search, const PickerView& view);
std::string_view without_git_suffix(std::string_view text);

}  // namespace qarv::qarv_code_project::items
