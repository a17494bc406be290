/*
 * Starts the picker on behalf of a teleport, either by asking for a project list or by showing one
 * already at hand, and later hands the chosen project to the stored callback.
 */
#include "qarv_code_project/teleport.hpp"

#include <utility>

#include "event_loop/app.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "server/process.hpp"

namespace qarv::qarv_code_project::teleport {

void open(app::App& app, server::process::Client& client, std::optional<std::string> prompt, BeginTeleport begin) {
    if (app.project_picker->busy) return;
    *app.project_picker = State{};
    app.project_picker->prompt = std::move(prompt);
    app.project_picker->for_teleport = true;
    app.project_picker->begin_teleport = begin;
    // Comes last because the request body is built from for_teleport and prompt.
    request::start(app, client, request::Open{});
}

void show(app::App& app, std::string session_id, std::string picker_id, server::proto_projects::PickerView view,
          std::optional<std::string> prompt, BeginTeleport begin) {
    State s;
    s.session_id = std::move(session_id);
    s.picker_id = std::move(picker_id);
    s.view = std::move(view);
    s.prompt = std::move(prompt);
    s.shown = true;
    s.for_teleport = true;
    s.begin_teleport = begin;
    s.show_picker();
    *app.project_picker = std::move(s);
}

void continue_pending(app::App& app, server::process::Client& client, std::string project_id) {
    // The picker is emptied before the callback runs, so whatever the callback puts there is not
    // wiped afterwards.
    State taken = std::exchange(*app.project_picker, State{});
    if (taken.begin_teleport)
        taken.begin_teleport(app, client, std::move(taken.picker_id), std::move(project_id), std::move(taken.prompt));
}

}  // namespace qarv::qarv_code_project::teleport
