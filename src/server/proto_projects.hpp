// Records of the remote-project picker's replies ("qarvCode/projects/*").
//
//   auto r = record::decode<OpenResponse>(result);   // the reply or a DecodeError
//   if (r) use(r->picker_id, r->view.state.projects);
//
// Every record is read from an object only (the positional form is refused).
// Optional texts may be missing or null; members with a default may be missing
// but not null; a required member that is missing or of another type fails the
// whole reply, and the error names it. Unknown members are ignored. Nothing
// here is ever encoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_projects {

using json::Json;

// One repository attached to a remote project.
struct Repository {
    std::string repo_url;
    bool operator==(const Repository&) const = default;
};

// The saved link between a repository and a remote project.
struct RemoteProjectLink {
    std::string repo_url;
    std::string project_id;
    bool operator==(const RemoteProjectLink&) const = default;
};

struct Project {
    std::string project_id;
    std::string name;
    std::vector<Repository> repositories;
    bool is_read_only = false;
    bool operator==(const Project&) const = default;
};

// The repository the picker works for.
struct PickerContext {
    std::string repo_url;
    std::string repo_name;
    std::optional<RemoteProjectLink> saved_link;
    bool operator==(const PickerContext&) const = default;
};

struct GitInfo {
    std::optional<std::string> branch;
    std::optional<std::string> default_branch;
    bool operator==(const GitInfo&) const = default;
};

// The projects sent so far; `next_cursor` when more can be loaded.
struct PickerState {
    std::vector<Project> projects;
    std::optional<std::string> next_cursor;
    bool operator==(const PickerState&) const = default;
};

// Everything the picker shows; every reply carries it whole.
struct PickerView {
    PickerContext context;
    PickerState state;
    GitInfo git;
    bool saved_project_link_cleared = false;
    bool operator==(const PickerView&) const = default;
};

// "qarvCode/projects/open"
struct OpenResponse {
    std::string picker_id;
    PickerView view;
    std::optional<std::string> resolved_project_id;
    bool operator==(const OpenResponse&) const = default;
};

// "qarvCode/projects/loadMore"
struct LoadMoreResponse {
    PickerView view;
    std::optional<std::string> focus_option_id;
    bool operator==(const LoadMoreResponse&) const = default;
};

// "qarvCode/projects/select" and "qarvCode/projects/create"
struct ProjectResponse {
    PickerView view;
    Project project;
    bool operator==(const ProjectResponse&) const = default;
};

// "qarvCode/projects/recover"
struct RecoverResponse {
    bool recovered = false;
    PickerView view;
    bool operator==(const RecoverResponse&) const = default;
};

record::Result<Repository> decode_record(record::Tag<Repository>, const Json& value);
record::Result<RemoteProjectLink> decode_record(record::Tag<RemoteProjectLink>, const Json& value);
record::Result<Project> decode_record(record::Tag<Project>, const Json& value);
record::Result<PickerContext> decode_record(record::Tag<PickerContext>, const Json& value);
record::Result<GitInfo> decode_record(record::Tag<GitInfo>, const Json& value);
record::Result<PickerState> decode_record(record::Tag<PickerState>, const Json& value);
record::Result<PickerView> decode_record(record::Tag<PickerView>, const Json& value);
record::Result<OpenResponse> decode_record(record::Tag<OpenResponse>, const Json& value);
record::Result<LoadMoreResponse> decode_record(record::Tag<LoadMoreResponse>, const Json& value);
record::Result<ProjectResponse> decode_record(record::Tag<ProjectResponse>, const Json& value);
record::Result<RecoverResponse> decode_record(record::Tag<RecoverResponse>, const Json& value);

}  // namespace qarv::server::proto_projects
