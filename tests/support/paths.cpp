/*
 * Gives tests the program and fixture paths through functions, not macros.
 */
#include "support/paths.hpp"

namespace qarv::test {

const char* qarv_bin() { return QARV_BIN_PATH; }
const char* replay_bin() { return QARV_REPLAY_PATH; }
const char* fixtures_dir() { return QARV_FIXTURES_PATH; }

}  // namespace qarv::test
