// Where the tests find the built programs and the fixtures. Included in every
// test file by the build, behind the QARV_BIN, QARV_REPLAY_BIN and
// QARV_FIXTURES_DIR macros.
#pragma once

namespace qarv::test {

const char* qarv_bin();
const char* replay_bin();
const char* fixtures_dir();

}  // namespace qarv::test
