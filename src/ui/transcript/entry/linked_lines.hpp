// The styled lines with link runs that every transcript renderer appends to:
// the markdown module's `LinkedLines` and its styled characters.
#pragma once

#include "ui/markdown/links.hpp"
#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::text {

using StyledChar = ui::markdown::StyledChar;

}  // namespace qarv::ui::markdown::text
