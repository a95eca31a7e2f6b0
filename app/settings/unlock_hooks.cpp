/*
 * Keeps one process-wide list of callbacks and a flag that lets a single call run them.
 */
#include "app/settings/unlock_hooks.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orvel_depot_lib::settings {
namespace {

struct Hooks {
  std::mutex mutex;
  std::vector<UnlockHook> hooks;
  std::atomic<bool> ran{false};
};

Hooks& hooks() {
  static Hooks* h = new Hooks();  // never destroyed: a late unlock must not meet a destroyed list
  return *h;
}

}  // namespace

void add_unlock_hook(UnlockHook hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().hooks.push_back(std::move(hook));
}

void run_unlock_hooks(AppContext& ctx) {
  // exchange returns the old value, so one of several racing calls sees false; the others return
  // without waiting for the hooks.
  if (hooks().ran.exchange(true)) return;
  std::vector<UnlockHook> list;
  {
    std::lock_guard lock(hooks().mutex);
    list = hooks().hooks;
  }
  for (const auto& hook : list) hook(ctx);
}

}  // namespace orvel_depot_lib::settings
