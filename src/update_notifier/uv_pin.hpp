// A version pin in this copy's uv requirement that would stop an upgrade to
// the target: the first "==" or "===" clause naming another version.
//
//   blocking_pin_in_specifier(">=1.0, ==1.5", "2.0")    // "==1.5"
//   blocking_pin_in_specifier("==2.0", "2.0.0")         // none: the same version
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "update_notifier/tools.hpp"

namespace qarv::update_notifier::uv_pin {

std::optional<std::string> blocking_pin_in_specifier(std::string_view specifier, std::string_view target);
std::optional<std::string> blocking_pin_from_receipt(std::string_view receipt, std::string_view target);

// The pin in this install's receipt, when it is a uv install.
asio::awaitable<std::optional<std::string>> blocking_pin(std::string target, tools::Settings settings);

}  // namespace qarv::update_notifier::uv_pin
