#include "rt/fatal.hpp"

#include <atomic>

namespace qarv::rt::fatal {
namespace {
std::atomic<RestoreHook> g_hook{nullptr};
}

void install() {}

void set_restore_hook(RestoreHook hook) noexcept { g_hook.store(hook); }

}  // namespace qarv::rt::fatal
