/*
 * Decodes the replies of the remote-project picker. Each reply type reads a PickerView, which is
 * put together from the context, the project list and the git data, each with a decode_record of
 * its own. All of them take their reader from projects_reader, and an error in a nested record
 * fails the reply around it.
 */
#include "server/proto_projects.hpp"

namespace qarv::server::proto_projects {

namespace {

using record::Positional;
using record::RecordReader;

// Keeps the refusal of array forms in one place; a record that builds its RecordReader directly
// would have to pass Positional::refused itself. The reader is constructed straight into the
// caller's variable, so returning it needs no move.
RecordReader projects_reader(const Json& value, std::string_view name) {
    return RecordReader(value, name, Positional::refused);
}

}  // namespace

record::Result<Repository> decode_record(record::Tag<Repository>, const Json& value) {
    auto r = projects_reader(value, "Repository");
    Repository out;
    out.repo_url = r.required<std::string>("repoUrl");
    return r.finish(std::move(out));
}

record::Result<RemoteProjectLink> decode_record(record::Tag<RemoteProjectLink>, const Json& value) {
    auto r = projects_reader(value, "RemoteProjectLink");
    RemoteProjectLink out;
    out.repo_url = r.required<std::string>("repoUrl");
    out.project_id = r.required<std::string>("projectId");
    return r.finish(std::move(out));
}

record::Result<Project> decode_record(record::Tag<Project>, const Json& value) {
    auto r = projects_reader(value, "Project");
    Project out;
    out.project_id = r.required<std::string>("projectId");
    out.name = r.required<std::string>("name");
    // A project without this key has an empty list, which is not an error.
    out.repositories = r.defaulted<std::vector<Repository>>("repositories");
    out.is_read_only = r.defaulted<bool>("isReadOnly", false);
    return r.finish(std::move(out));
}

record::Result<PickerContext> decode_record(record::Tag<PickerContext>, const Json& value) {
    auto r = projects_reader(value, "PickerContext");
    PickerContext out;
    out.repo_url = r.required<std::string>("repoUrl");
    out.repo_name = r.required<std::string>("repoName");
    // Null or missing means no saved link, but a link object that lacks "projectId" is an error,
    // not an absent link.
    out.saved_link = r.optional<RemoteProjectLink>("savedLink");
    return r.finish(std::move(out));
}

// Both members may be absent, so {} is a valid GitInfo; PickerView still requires the "git" key
// itself.
record::Result<GitInfo> decode_record(record::Tag<GitInfo>, const Json& value) {
    auto r = projects_reader(value, "GitInfo");
    GitInfo out;
    out.branch = r.optional<std::string>("branch");
    out.default_branch = r.optional<std::string>("defaultBranch");
    return r.finish(std::move(out));
}

record::Result<PickerState> decode_record(record::Tag<PickerState>, const Json& value) {
    auto r = projects_reader(value, "PickerState");
    PickerState out;
    // The key is required but the list may be empty: [] decodes as no projects, a missing key
    // fails.
    out.projects = r.required<std::vector<Project>>("projects");
    out.next_cursor = r.optional<std::string>("nextCursor");
    return r.finish(std::move(out));
}

// Shared by the open, load-more, project and recover replies, so making a member required or
// optional here changes all of them.
record::Result<PickerView> decode_record(record::Tag<PickerView>, const Json& value) {
    auto r = projects_reader(value, "PickerView");
    PickerView out;
    out.context = r.required<PickerContext>("context");
    out.state = r.required<PickerState>("state");
    out.git = r.required<GitInfo>("git");
    out.saved_project_link_cleared = r.defaulted<bool>("savedProjectLinkCleared", false);
    return r.finish(std::move(out));
}

record::Result<OpenResponse> decode_record(record::Tag<OpenResponse>, const Json& value) {
    auto r = projects_reader(value, "OpenResponse");
    OpenResponse out;
    out.picker_id = r.required<std::string>("pickerId");
    out.view = r.required<PickerView>("view");
    out.resolved_project_id = r.optional<std::string>("resolvedProjectId");
    return r.finish(std::move(out));
}

record::Result<LoadMoreResponse> decode_record(record::Tag<LoadMoreResponse>, const Json& value) {
    auto r = projects_reader(value, "LoadMoreResponse");
    LoadMoreResponse out;
    out.view = r.required<PickerView>("view");
    out.focus_option_id = r.optional<std::string>("focusOptionId");
    return r.finish(std::move(out));
}

// `project` is decoded apart from the view, and nothing here checks that it also appears in
// view.state.projects.
record::Result<ProjectResponse> decode_record(record::Tag<ProjectResponse>, const Json& value) {
    auto r = projects_reader(value, "ProjectResponse");
    ProjectResponse out;
    out.view = r.required<PickerView>("view");
    out.project = r.required<Project>("project");
    return r.finish(std::move(out));
}

record::Result<RecoverResponse> decode_record(record::Tag<RecoverResponse>, const Json& value) {
    auto r = projects_reader(value, "RecoverResponse");
    RecoverResponse out;
    // Recovery that did not succeed is still a normal reply: with false, "view" is required just
    // the same.
    out.recovered = r.required<bool>("recovered");
    out.view = r.required<PickerView>("view");
    return r.finish(std::move(out));
}

}  // namespace qarv::server::proto_projects
