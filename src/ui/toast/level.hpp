// How a toast is drawn: information, warning or error. Apart from toast.hpp so
// that whoever raises a toast needs no more than this.
#pragma once

#include <cstdint>

namespace qarv::ui::toast {

enum class ToastLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

}  // namespace qarv::ui::toast
