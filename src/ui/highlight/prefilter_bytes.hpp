// Character tests and byte sets shared by the pattern reader (prefilter.cpp)
// and the reading of our own matchers' shapes (prefilter_shapes.cpp).
#pragma once

#include "ui/highlight/prefilter.hpp"

namespace qarv::ui::highlight::prefilter {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline ByteSet range(unsigned lo, unsigned hi) {
    ByteSet s;
    s.add_range(lo, hi);
    return s;
}
inline ByteSet digits() { return range('0', '9'); }
inline ByteSet word() {
    ByteSet s = digits();
    s |= range('a', 'z');
    s |= range('A', 'Z');
    s.add('_');
    return s;
}

}  // namespace qarv::ui::highlight::prefilter
