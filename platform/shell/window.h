// The desktop window: a GTK 3 window with a WebKitGTK web view that shows the bridge's page. It
// follows the WindowSpec, stays on the bridge's origin (every other navigation is refused), disables
// page zoom by keyboard and wheel when the spec says so, and serves the dialog plugin's file chooser.
//
// Everything here runs on the thread that calls run_window (the main thread), except the file chooser
// adapter, whose open() may be called from any thread and hands the work to the window's thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/plugins.h"
#include "platform/shell/shell_context.h"

namespace orvel_depot_lib::shell {

// True when the window may navigate to uri: the bridge's origin itself or a path below it.
bool navigation_allowed(std::string_view origin, std::string_view uri);

// True when a display can be opened (GTK initialises on it). Safe to call more than once.
bool display_available();

// Opens the window on `address` and runs the event loop until the window closes or SIGTERM / SIGINT
// comes; installs the native file chooser on the plugin host meanwhile. The caller may keep those
// signals blocked: the calling thread takes them once their handlers are in place. Returns false when
// GTK cannot start.
bool run_window(const WindowSpec& spec, const WindowIcon& icon, const std::string& address,
                const std::string& origin, PluginHost& plugins);

}  // namespace orvel_depot_lib::shell
