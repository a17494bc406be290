// A transcript frame at 200x60 with one shell call open whose body is 10,000
// lines long, the end of the body in view (target < 2 ms per unchanged frame).
//
//   BM_ExpandedShellBodyFrame/0   the output as structured "stdout"
//   BM_ExpandedShellBodyFrame/1   the output as plain "outputText"
#include <benchmark/benchmark.h>

#include <string>

#include "ui/theme/theme.hpp"

#include "transcript_scene.hpp"

namespace {

using qarv::transcript::Json;

void BM_ExpandedShellBodyFrame(benchmark::State& state) {
    qarv::ui::theme::registry::set_active_index(11);
    std::string output;
    for (int i = 0; i < 10000; ++i) output += "build step " + std::to_string(i) + ": compiling src/module_" + std::to_string(i) + ".cpp\n";
    Json call{{"id", "call-1"},
              {"type", "effect"},
              {"detail", {{"kind", "shell"}, {"toolName", "shell"}, {"display", {{"verb", "Ran"}, {"message", "make"}}}}},
              {"state", {{"status", "completed"}}}};
    if (state.range(0) == 0) {
        call["state"]["output"] = Json{{"stdout", output}};
    } else {
        call["state"]["outputText"] = output;
    }

    qarv::bench::TranscriptScene scene;
    scene.transcript.insert(call, true);
    scene.expanded = {"call-1"};
    scene.theme_index = 11;
    scene.frame();
    for (auto _ : state) scene.frame();
}
BENCHMARK(BM_ExpandedShellBodyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
