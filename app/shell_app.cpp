/*
 * Assembles the shell and answers command calls synchronously. The start function creates the
 * bridge last, when everything its callbacks reach is in place. Commands from the bridge go
 * through call, which hands them to the dispatcher and waits for the reply, while stream requests
 * go straight to the stream scheme.
 */
#include "app/shell_app.h"

#include <filesystem>
#include <future>

#include "app/commands.h"
#include "app/gfile/stream/stream_handler.h"

namespace orvel_depot_lib {

Expected<std::unique_ptr<ShellApp>, std::string> ShellApp::start(shell::ShellContext context, const AppFolders& folders,
                                                                  shell::BridgeOptions options) {
  // The constructor is private, so make_unique cannot reach it. The context is moved from here,
  // and later steps read app->context_ instead.
  std::unique_ptr<ShellApp> app(new ShellApp(std::move(context)));
  const shell::KnownFolders known{.home = home_folder(),
                                  .app_data = folders.data_dir,
                                  .app_local_data = folders.local_data_dir,
                                  .app_cache = folders.cache_dir,
                                  .app_config = folders.config_dir,
                                  .app_log = folders.log_dir,
                                  .temp = std::filesystem::temp_directory_path().string()};
  const shell::AppIdentity identity{.name = app->context_.package.product_name,
                                    .version = app->context_.package.version,
                                    .shell_version = std::string(shell::SHELL_VERSION)};
  app->plugins_ = std::make_unique<shell::PluginHost>(app->context_.grants, app->events_, known, identity);
  register_commands(app->dispatcher_);
  app->stream_.set_handler(gfile::make_stream_handler(*CONTEXT));

  shell::AssetScope scope({folders.data_dir, folders.local_data_dir, folders.cache_dir});
  // The callbacks keep this raw pointer; it stays valid after the return because only the
  // unique_ptr moves, not the object.
  ShellApp* self = app.get();
  app->bridge_ = std::make_unique<shell::Bridge>(
      app->context_.assets, std::move(scope), app->events_, *app->plugins_,
      [self](const std::string& name, const nlohmann::json& args) { return self->call(name, args); },
      [self](const shell::HttpRequest& request) { return self->stream_.serve(request); }, options);
  if (auto started = app->bridge_->start(); !started) return Unexpected{started.error()};
  return app;
}

ShellApp::~ShellApp() {
  // Stops the bridge before any member its callbacks use is destroyed. The pointer is null if
  // start threw before creating it.
  if (bridge_) bridge_->stop();
}

CommandReply ShellApp::call(const std::string& name, const nlohmann::json& args) {
  std::promise<CommandReply> answered;
  auto answer = answered.get_future();
  // Capturing the local promise by reference relies on an accepted call blocking in get() below
  // until respond has delivered a reply.
  CommandCall call{.name = name,
                   .payload = args,
                   .context = CallContext{.window_label = std::string(shell::WINDOW_LABEL), .events = &events_},
                   .respond = [&answered](CommandReply reply) { answered.set_value(std::move(reply)); }};
  if (!dispatcher_.invoke_handler(std::move(call))) return Unexpected{shell::Rejection{command_not_found_text(name)}};
  return answer.get();
}

}  // namespace orvel_depot_lib
