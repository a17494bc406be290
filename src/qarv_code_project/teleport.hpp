// The project picker opened for a teleport: the teleport asks it for the
// project to hand the session to, and goes on once one is resolved or picked.
//
//   qarv_code_project::teleport::open(app, client, "fix the bug", &begin);   // asks the app-server
//   qarv_code_project::teleport::show(app, session, picker, view, prompt, &begin);  // after a recovery
//   qarv_code_project::teleport::continue_pending(app, client, "p1");  // closes it, calls begin
#pragma once

#include <optional>
#include <string>

#include "qarv_code_project/qarv_code_project.hpp"
#include "server/proto_projects.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project::teleport {

// Opens the picker for a teleport with the prompt to carry over and how the
// teleport goes on; while a picker request is in flight the prompt is dropped
// and nothing happens.
void open(app::App& app, server::process::Client& client, std::optional<std::string> prompt, BeginTeleport begin);
// Shows the list of a picker the app-server already holds.
void show(app::App& app, std::string session_id, std::string picker_id, server::proto_projects::PickerView view,
          std::optional<std::string> prompt, BeginTeleport begin);
// Closes the picker and goes on with the teleport with `project_id`.
void continue_pending(app::App& app, server::process::Client& client, std::string project_id);

}  // namespace qarv::qarv_code_project::teleport
