#include "setup/exit.hpp"

#include "observability/sentry.hpp"

namespace qarv::setup::exit {

void exit_flushes(const HistoryFlush& history, const startup::launch::StartupRecorder& recorder) {
    if (history) history->flush();
    recorder.flush();
    observability::sentry::flush();
}

}  // namespace qarv::setup::exit
