// Remote projects and the teleport hand-over of a session. Not built yet:
// nothing is ever busy.
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::teleport {

// The remote project the session belongs to.
struct RemoteProject {};

// The pending teleport operation.
struct Teleport {
    bool busy = false;
};

bool busy(const app::App& app);

}  // namespace qarv::teleport
