// The flushes every way out of an interactive run performs exactly once.
#pragma once

#include <memory>

#include "entry/launch.hpp"
#include "utils/history_persist.hpp"

namespace qarv::setup::exit {

// The prompt history's writer, shared by every round of a run.
using HistoryFlush = std::shared_ptr<utils::history_persist::Persister>;

// Writes the pending prompt history, prints the timing report (when timings
// are on) and flushes crash reports.
void exit_flushes(const HistoryFlush& history, const startup::launch::StartupRecorder& recorder);

}  // namespace qarv::setup::exit
