// Hints to the kernel about memory the program is about to fill.
//
//   prefer_huge_pages(buffer.data(), buffer.capacity());
//
// A buffer of many megabytes that will be written from start to end (the text
// of a long reply, the entries of a reloaded history) is otherwise given one
// 4 KiB page per fault, and on a virtual machine each fault costs tens of
// microseconds; asking for huge pages serves it 2 MiB at a time. Only the
// whole huge pages inside the range are affected; a kernel or system that does
// not offer them ignores the hint.
#pragma once

#include <cstddef>

namespace qarv::memory {

// Buffers smaller than this are not worth a hint.
inline constexpr std::size_t kHugeHintBytes = std::size_t{4} << 20;

void prefer_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace qarv::memory
