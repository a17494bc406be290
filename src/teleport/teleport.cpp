#include "teleport/teleport.hpp"

#include "event_loop/app.hpp"

namespace qarv::teleport {

bool busy(const app::App& app) { return app.teleport.busy; }

}  // namespace qarv::teleport
