#include "app/run.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/app_folders.h"
#include "app/catalog/context.h"
#include "app/catalog/context_init.h"
#include "app/catalog/index_db.h"
#include "app/catalog/name_order.h"
#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/fetch_leftovers.h"
#include "app/gfile/service/name_snapshot.h"
#include "app/gfile/transfer/progress_monitor.h"
#include "app/gfile/upload/upload_queue.h"
#include "app/schedule/schedule.h"
#include "app/shell_app.h"
#include "platform/log/log.h"
#include "platform/runtime/open_files.h"
#include "platform/runtime/stop_signal.h"
#include "platform/shell/window.h"

namespace orvel_depot_lib {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib";
constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;
constexpr int EXIT_SHELL_FAILURE = 101;

[[noreturn]] void fatal(std::string_view message) {
  std::cerr << message << std::endl;
  std::exit(EXIT_SHELL_FAILURE);
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
shell::ShellContext build_context_on_big_stack() {
  struct Job {
    std::optional<Expected<shell::ShellContext, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* data) -> void* {
            static_cast<Job*>(data)->result.emplace(shell::build_app_context());
            return nullptr;
          },
          &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal("the generated application context failed during creation: " +
          (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(**job.result);
}

// Blocks SIGINT and SIGTERM in this thread and every thread it starts later, so that sigwait can take
// them in an orderly way in headless mode, and the window once its handlers for them are in place.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Raises the stop and waits for every long-lived worker to end, so that none still runs while the
// process tears its static state down after main returns. Each of them ends at the stop within a
// fraction of a second: transfers in flight are cut short by it.
void shut_down_workers() {
  runtime::process_stop().request_stop();
  gfile::stop_download_workers(*CONTEXT);
  gfile::upload_queue().shut_down();
  schedule::stop_schedule();
  gfile::wait_for_monitor_threads();
  CONTEXT->name_order->stop();
}

}  // namespace

RunOptions parse_run_options(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
  }
  return options;
}

AppFolders setup_app() {
  AppFolders folders = resolve_app_folders();
  create_app_folders(folders);
  // No fetch of this run has begun yet: every temporary in the download working folders is a leftover.
  gfile::remove_all_fetch_leftovers(std::filesystem::path(folders.cache_dir) / "download");
  if (auto opened = index_db::open_index_db(*CONTEXT, folders.data_dir); !opened) {
    std::cerr << "init index database error: " << opened.error().key() << std::endl;
    std::exit(1);
  }
  // The window opens while the catalog is being prepared; commands that reach it early wait for it.
  std::thread([folders] {
    auto ready = init_context(*CONTEXT, folders.data_dir, folders.local_data_dir, folders.download_dir,
                              folders.config_dir, folders.cache_dir, folders.log_dir);
    if (!ready) {
      std::cerr << init_database_error_text(ready.error()) << std::endl;
      log::flush();  // _Exit skips the exit handlers that would write the buffered records out
      std::_Exit(1);  // other threads are running: end at once, without tearing down static state under them
    }
    // What the name snapshot needs no key for is read while the password is being typed.
    gfile::start_name_snapshot(*CONTEXT);
  }).detach();
  return folders;
}

int run(const RunOptions& options) {
  const sigset_t stop_signals = block_stop_signals();
  // Logging comes first, so that everything after it reaches the log file too.
  if (auto logging = log::init_logging(resolve_app_folders().log_dir); !logging) {
    std::cerr << "error: " << logging.error() << std::endl;
  }
  // Before anything else opens files: the catalog, the store client and the bridge share this budget.
  if (auto limit = runtime::raise_open_files_limit()) {
    if (limit->now == limit->before) log::info(TARGET, "open files limit {}", limit->now);
    else log::info(TARGET, "open files limit raised from {} to {}", limit->before, limit->now);
  } else {
    log::warn(TARGET, "raise open files limit error {}", limit.error());
  }
  shell::ShellContext context = build_context_on_big_stack();
  const AppFolders folders = setup_app();
  schedule::start_schedule();

  auto app = ShellApp::start(std::move(context), folders);
  if (!app) fatal("running the application failed: " + app.error());

  shell::Bridge& bridge = (*app)->bridge();
  if (!options.headless && shell::display_available()) {
    // The window takes the stop signals itself, once its handlers for them are in place.
    const shell::ShellContext& ctx = (*app)->context();
    if (!shell::run_window(ctx.window, ctx.default_icon, bridge.address(), bridge.origin(), (*app)->plugins())) {
      fatal("running the application failed: the window could not be opened");
    }
    shut_down_workers();
    return 0;
  }
  // One line, flushed at once: whoever started the program reads the address from it. It goes out in
  // one stdio call, which holds the stream's lock throughout, so a log record written by another
  // thread at the same moment can land before or after the line but never inside it.
  const std::string address_line = bridge.address() + "\n";
  std::fwrite(address_line.data(), 1, address_line.size(), stdout);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  shut_down_workers();
  return 0;
}

}  // namespace orvel_depot_lib
