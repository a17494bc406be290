// The failure of every step of browser sign-in: a message shown as it stands
// and the step that failed (never shown; only Poll changes what the flow does).
#pragma once

#include <cstdint>
#include <string>

namespace qarv::credentials::auth {

enum class SignInErrorKind : std::uint8_t { Start = 0, Poll = 1, Exchange = 2, MissingApiKey = 3 };

struct SignInError {
    std::string message;
    SignInErrorKind kind = SignInErrorKind::Start;
    bool operator==(const SignInError&) const = default;
};

}  // namespace qarv::credentials::auth
