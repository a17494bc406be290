// The request the wizard's key handling hands to the action runner.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace qarv::setup::wizard {

struct Action {
    struct Cancel {};
    struct ChooseTheme {
        std::size_t index = 0;
    };
    struct SubmitApiKey {
        std::string key;
    };
    struct StartBrowserSignIn {};
    struct RetrySignIn {};
    struct CancelSignIn {};
    struct CopySignInUrl {};
    std::variant<Cancel, ChooseTheme, SubmitApiKey, StartBrowserSignIn, RetrySignIn, CancelSignIn, CopySignInUrl>
        kind;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
};

}  // namespace qarv::setup::wizard
