// The remote-project picker: it links the repository to a remote project
// ("/remote-project") or picks the project a teleport goes to. Its state lives
// in `App::project_picker`; everything shown comes from the app-server's last
// reply, and every change goes through a "qarvCode/projects/*" request.
//
//   qarv_code_project::open(app, client);               // asks; shows on the reply
//   qarv_code_project::apply_event(app, client, reply);  // a request's outcome
//   qarv_code_project::select(app, client);             // Enter on the selected row
//   app.project_picker->navigate(true);  page(false);  refresh(option_id);
//
// A reply for another session or picker is dropped; one picker request is in
// flight at a time, and an Esc pressed meanwhile is carried out after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qarv_code_project/field.hpp"
#include "qarv_code_project/items.hpp"
#include "qarv_code_project/request.hpp"
#include "server/proto_projects.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project {

using field::Field;
using items::Item;
using server::proto_projects::PickerView;

// The create form, shown instead of the list.
struct Create {
    Field name;
    Field branch;
    bool branch_focused = false;
    bool operator==(const Create&) const = default;
};

// The field a mouse drag selects in: the search field (or the form's name
// field), or the form's branch field.
enum class DragField : std::uint8_t { None, First, Branch };

// How a teleport goes on from the picker: the picker's id, the project's, and
// the prompt to carry over.
using BeginTeleport = void (*)(app::App&, server::process::Client&, std::string picker_id, std::string project_id,
                               std::optional<std::string> prompt);

struct State {
    Field search;
    std::optional<std::size_t> pressed;  // the row under the last press, for a click
    std::optional<Create> create;
    std::string session_id;
    std::string picker_id;
    std::string clipboard;  // the text last copied or cut from a field
    std::vector<Item> items;
    std::optional<PickerView> view;
    std::optional<std::string> prompt;  // the teleport's prompt
    std::size_t selection = 0;
    std::size_t scroll = 0;
    tui::Rect list_area;
    tui::Rect field_area;
    tui::Rect branch_area;
    bool shown = false;
    bool busy = false;
    bool cancel_pending = false;
    bool manual_scroll = false;
    bool search_focused = false;
    bool for_teleport = false;
    // How the teleport goes on once a project is resolved or picked (the
    // picker's id, the project's, the prompt to carry over); for_teleport only.
    BeginTeleport begin_teleport = nullptr;
    DragField drag_field = DragField::None;

    // Shows the list with an empty search, the first selectable row selected.
    void show_picker();
    // Rebuilds the rows, keeping `focus` (or the selected row's option id) selected.
    void refresh(std::optional<std::string> focus);
    void navigate(bool down);
    void page(bool down);
    std::optional<std::size_t> selectable_index_at(std::uint16_t column, std::uint16_t row) const;

    // The option id of the row at `selection`, when there is one.
    std::optional<std::string> selected_option_id() const;
    bool operator==(const State&) const = default;
};

// Opens the picker to configure the link; shown when the open reply arrives.
void open(app::App& app, server::process::Client& client);
void apply_event(app::App& app, server::process::Client& client, Reply reply);
// Acts on the selected row (else the first selectable one).
void select(app::App& app, server::process::Client& client);
// A "command_result" message in the transcript.
void result(app::App& app, std::string_view text);

// The default branch a new project is offered: git's default branch, else the
// current branch, else "main".
std::string suggested_branch(const PickerView& view);

}  // namespace qarv::qarv_code_project
