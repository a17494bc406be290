// One frame of the question dialog on a large form: 9 questions of 200 options
// each, every option wrapping over several lines. Everything is rebuilt every
// frame, so this must stay well under a millisecond.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "tui/buffer.hpp"
#include "ui/question_app.hpp"

namespace {

qarv::question_app::QuestionApp large_form() {
    qarv::question_app::QuestionApp s;
    s.open = true;
    for (int q = 0; q < 9; ++q) {
        qarv::question_app::UserQuestion question;
        question.question = "Question " + std::to_string(q) + ": which of these should the agent do next?";
        question.header = "Q" + std::to_string(q);
        question.multi_select = q % 2 == 1;
        for (int o = 0; o < 200; ++o) {
            question.options.push_back(
                {"Option " + std::to_string(o) + " with a label long enough to wrap at least once in the panel",
                 "and a description that explains what choosing it would do to the files of the project"});
        }
        s.questions.push_back(std::move(question));
    }
    s.current_index = 4;
    s.selected_option = 150;
    s.other_texts[4] = "some typed text";
    return s;
}

void BM_QuestionFrame(benchmark::State& state) {
    auto s = large_form();
    qarv::tui::Buffer buf(qarv::tui::Rect(0, 0, 120, 50));
    qarv::ui::question_app::Surroundings around;
    for (auto _ : state) {
        qarv::ui::mouse::Regions regions;
        qarv::ui::selection::region::Region panel;
        qarv::ui::question_app::draw(s, true, around, regions, panel, buf, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_QuestionFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
