// The program's one local id maker: ids for local transcript entries, queued
// prompts, operations and idempotency keys.
//
//   std::string id = message_id::make();          // "rs-" + hexadecimal nanoseconds
//   message_id::next_stamp(clock, last);          // the number behind it
#pragma once

#include <cstdint>
#include <string>

namespace qarv::message_id {

// "rs-" and the wall-clock time in nanoseconds since the Unix epoch, lower-case
// hexadecimal. Never the same id twice in one process: when the clock reads the
// last value or earlier, the last value + 1 is taken.
std::string make();
// The number behind `make` for a clock reading and the last value given.
std::uint64_t next_stamp(std::uint64_t clock_nanos, std::uint64_t last);

}  // namespace qarv::message_id
