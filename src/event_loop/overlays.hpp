// What `App` draws over the screens: the toasts and the notice line.
#pragma once

#include "ui/toast/toast.hpp"

namespace qarv::app {

struct Overlays {
    ui::toast::ToastQueue toasts;
    ui::notice::Notice notice;
};

}  // namespace qarv::app
