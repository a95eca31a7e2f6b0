// ShellApp: the running shell of the program — the event hub, the plugin host, the command
// dispatcher with the registered command bodies, the stream scheme and the bridge that serves them all
// on the loopback interface. Built once at start-up (tests build their own); the window or the headless
// loop then runs on top of it.
//
// The parts are safe for concurrent use as their own headers say; start and stop belong to the owner.
#pragma once

#include <memory>
#include <string>

#include "app/app_folders.h"
#include "app/dispatcher.h"
#include "app/stream_scheme.h"
#include "core/expected.h"
#include "platform/shell/bridge.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_context.h"

namespace orvel_depot_lib {

class ShellApp {
 public:
  // Registers the commands, installs the routes and starts the bridge.
  static Expected<std::unique_ptr<ShellApp>, std::string> start(shell::ShellContext context, const AppFolders& folders,
                                                                shell::BridgeOptions options = {});
  ~ShellApp();

  const shell::ShellContext& context() const { return context_; }
  shell::Bridge& bridge() { return *bridge_; }
  shell::EventHub& events() { return events_; }
  shell::PluginHost& plugins() { return *plugins_; }
  StreamScheme& stream() { return stream_; }
  // Command bodies built elsewhere register here, before the page's first call.
  Dispatcher& dispatcher() { return dispatcher_; }

  // Answers one command call the way the bridge does: the envelope text, or the rejection text.
  CommandReply call(const std::string& name, const nlohmann::json& args);

 private:
  explicit ShellApp(shell::ShellContext context) : context_(std::move(context)) {}

  shell::ShellContext context_;
  shell::EventHub events_;
  std::unique_ptr<shell::PluginHost> plugins_;
  Dispatcher dispatcher_;
  StreamScheme stream_;
  std::unique_ptr<shell::Bridge> bridge_;
};

}  // namespace orvel_depot_lib
