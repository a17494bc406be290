// The demo conversation that scripts/demo plays (tests/fixtures/replay/demo.json),
// set up as scripts/demo sets it up: a project folder with a few files, the
// fixture with "@DEMO_CWD@" standing for that folder, and dialogs that take
// keys soon after they open.
//
//   qarv::test::ScratchDir scratch;
//   qarv::test::QarvSession run(qarv::test::demo_options(scratch.path()));
#pragma once

#include <filesystem>
#include <string>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace qarv::test {

inline std::string demo_fixture_text() {
    return read_file(std::filesystem::path(QARV_FIXTURES_DIR) / "replay/demo.json");
}

// `fixture`: the replay fixture's text, where "@DEMO_CWD@" stands for the project folder.
inline QarvOptions demo_options(const std::filesystem::path& workspace, std::string fixture = demo_fixture_text(),
                                int cols = 120, int rows = 40) {
    const std::string project = (workspace / "project").native();
    for (std::size_t at; (at = fixture.find("@DEMO_CWD@")) != std::string::npos;) fixture.replace(at, 10, project);
    return {.fixture = std::move(fixture),
            .files = {{"project/src/main.c", "int main(void) { return 0; }\n"},
                      {"project/greet.py", "def greet(name):\n    return f\"Hello, {name}!\"\n"},
                      {"project/AGENTS.md", "Be brief.\n"}},
            .env = {{"QARV_INPUT_GRACE_PERIOD_MS", "100"}, {"QARV_TYPING_GRACE_PERIOD_MS", "100"}},
            .cols = cols,
            .rows = rows,
            .workspace = workspace,
            .cwd = "project"};
}

}  // namespace qarv::test
