// A scope in which the highlighter may take as long as it needs. A grammar's
// first use is parsed and compiled inside one call's budget, which a sanitizer
// build on a busy machine can overrun, turning coloured code into plain text.
//
//   qarv::test::LiftedHighlightBudget lifted;   // until the end of the scope
#pragma once

#include <chrono>

#include "ui/highlight.hpp"

namespace qarv::test {

class LiftedHighlightBudget {
public:
    LiftedHighlightBudget() { ui::highlight::set_budget(std::chrono::minutes(1)); }
    ~LiftedHighlightBudget() { ui::highlight::set_budget(ui::highlight::kBudget); }
    LiftedHighlightBudget(const LiftedHighlightBudget&) = delete;
    LiftedHighlightBudget& operator=(const LiftedHighlightBudget&) = delete;
};

}  // namespace qarv::test
