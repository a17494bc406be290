// The start-up's resume choice: a new session, the session picker, one session
// by id, or the session the app-server offers for continuing. The command line
// produces it; the handshake, the worktree gate and the loop's state consume it.
//
//   startup::StartupResume r{startup::StartupResume::Resume{"s-1"}};
//   r.target(fallback)   // the session to attach to, if any
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace qarv::startup {

struct StartupResume {
    struct New {
        bool operator==(const New&) const = default;
    };
    struct Picker {
        bool operator==(const Picker&) const = default;
    };
    struct Resume {
        std::string session_id;
        bool operator==(const Resume&) const = default;
    };
    struct Continue {
        bool operator==(const Continue&) const = default;
    };
    std::variant<New, Picker, Resume, Continue> choice;

    // The session to attach to: none for New and Picker, the id for Resume, and
    // `fallback` (the session the app-server offers for continuing) for Continue.
    std::optional<std::string> target(std::optional<std::string> fallback) const {
        if (auto* r = std::get_if<Resume>(&choice)) return r->session_id;
        if (std::holds_alternative<Continue>(choice)) return fallback;
        return std::nullopt;
    }
    bool operator==(const StartupResume&) const = default;
};

}  // namespace qarv::startup
