// The program's start-up: builds the shell configuration on a thread with an 8 MiB stack, prepares the
// local folders (setup hook), starts the bridge and then runs the window — or, with --headless or
// without a display, prints the bridge address and serves until SIGINT or SIGTERM.
// Called once, from main, on the main thread.
#pragma once

namespace orvel_depot_lib {

struct RunOptions {
  bool headless = false;
};

// Reads the command line: "--headless" is the only option; anything else is ignored.
RunOptions parse_run_options(int argc, char** argv);

// The setup hook: resolves and creates the local folders, opens the name index in the data folder (a
// failure ends the process with exit code 1 and "init index database error: <key>" on standard error)
// and starts preparing the catalog on a thread of its own without waiting for it (a failure there ends
// the process with exit code 1 and "init database error: <text>"). Runs on the main thread before the
// bridge starts; returns the folders it settled on.
struct AppFolders;
AppFolders setup_app();

// Runs the application until it ends; the result is the process exit code.
int run(const RunOptions& options);

}  // namespace orvel_depot_lib
