// The project picker's requests to the app-server: one operation becomes one
// "qarvCode/projects/*" request, run as a counted task whose outcome comes
// back to the event loop as a boxed `Reply` in `CommandEvent::Project`.
//
//   request::start(app, client, request::Select{"p1"});   // nothing sent while busy
//   auto ev = request::response(request::Open{}, result);  // Event or a failure text
//
// At most one picker request is in flight: `start` drops an operation while
// the picker is busy, and a cancel asked for meanwhile waits for the reply.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "server/json.hpp"
#include "server/proto_projects.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project {

namespace event {
struct Opened {
    server::proto_projects::OpenResponse response;
};
struct LoadedMore {
    server::proto_projects::LoadMoreResponse response;
};
struct Created {
    server::proto_projects::ProjectResponse response;
};
struct Selected {
    server::proto_projects::ProjectResponse response;
};
struct Unlinked {};
struct Cancelled {};
struct CancelFailed {
    std::string text;
};
struct Failed {
    std::string text;
};
}  // namespace event

// The outcome of one picker request.
using Event = std::variant<event::Opened, event::LoadedMore, event::Created, event::Selected, event::Unlinked,
                           event::Cancelled, event::CancelFailed, event::Failed>;

// What a request task hands back: the outcome and the ids it was sent for.
struct Reply {
    Event event;
    std::string session_id;
    std::string picker_id;  // empty for an open
};

namespace request {

struct Open {};
struct LoadMore {};
struct Select {
    std::string project_id;
};
struct Create {
    std::string name;
    std::string default_branch;
};
struct Unlink {};
struct Cancel {};

using Operation = std::variant<Open, LoadMore, Select, Create, Unlink, Cancel>;

// The method of each operation, in the order of `Operation`.
inline constexpr std::array<std::string_view, 6> kMethods = {
    "qarvCode/projects/open",   "qarvCode/projects/loadMore", "qarvCode/projects/select",
    "qarvCode/projects/create", "qarvCode/projects/unlink",   "qarvCode/projects/cancel",
};

// A reply's view may list at most this many projects.
inline constexpr std::size_t kProjectLimit = 10000;

std::string_view method(const Operation& op);
// The loading label of an operation that shows one.
std::optional<std::string_view> loading_label(const Operation& op);
// The params object, members in wire order. An open sends `purpose` and
// `prompt` (null when there is none) instead of `pickerId`.
server::json::Json params(const Operation& op, const std::string& session_id, const std::string& picker_id,
                          bool for_teleport, const std::optional<std::string>& prompt);

// Sends `op` for the picker of `app` (see the header's sketch for when it does not).
void start(app::App& app, server::process::Client& client, Operation op);

// The event of a successful request, or the failure text of a result that does
// not decode or lists too many projects.
tl::expected<Event, std::string> response(Operation op, server::json::Json result);

}  // namespace request

}  // namespace qarv::qarv_code_project
