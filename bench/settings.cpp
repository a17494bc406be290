// The settings screen over 2,000 settings: the filtered list is recomputed on
// every key, frame and pointer lookup, so with a three-letter filter it must
// stay under a millisecond; one whole frame of the screen under two.
#include <benchmark/benchmark.h>

#include <string>

#include "config/config.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/config.hpp"

namespace {

qarv::config::ConfigScreen many_settings(const char* filter) {
    qarv::config::ConfigScreen s;
    s.open = true;
    static const char* const kWords[] = {"model", "theme",   "shell",   "timeout",
                                         "voice", "history", "sandbox", "proxy"};
    for (int i = 0; i < 2000; ++i) {
        qarv::config::ConfigField f;
        f.name = std::string(kWords[i % 8]) + "_" + kWords[(i / 8) % 8] + "_" + std::to_string(i);
        f.path = "/" + f.name;
        f.kind = "int";
        f.description = "How the agent treats its " + std::string(kWords[(i / 3) % 8]) +
                        " when a turn runs long";
        f.value = i;
        f.popular = i % 50 == 0;
        s.fields.push_back(std::move(f));
    }
    s.filter = filter;
    return s;
}

void BM_SettingsFiltered(benchmark::State& state) {
    const auto s = many_settings("shl");
    for (auto _ : state) benchmark::DoNotOptimize(qarv::config::filtered(s));
}
BENCHMARK(BM_SettingsFiltered)->Unit(benchmark::kMicrosecond);

void BM_SettingsFrame(benchmark::State& state) {
    auto s = many_settings("shl");
    s.selected = 40;
    qarv::tui::Buffer buf(qarv::tui::Rect(0, 0, 120, 50));
    for (auto _ : state) {
        qarv::ui::mouse::Regions regions;
        qarv::ui::config::draw(s, regions, buf, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SettingsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
