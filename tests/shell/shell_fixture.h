// A running shell for tests: folders inside a temporary home, the compiled-in configuration, and the
// bridge listening on loopback. Clients talk to it over real HTTP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "app/app_folders.h"
#include "app/shell_app.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

class RunningShell {
 public:
  explicit RunningShell(shell::BridgeOptions options = {}) {
    const std::string root = home_.path().string();
    folders_ = resolve_app_folders([root](std::string_view name) -> std::optional<std::string> {
      if (name == HOME_OVERRIDE_VARIABLE) return root;
      return std::nullopt;
    });
    create_app_folders(folders_);
    auto context = shell::build_app_context();
    if (!context) ADD_FAILURE() << context.error();
    auto app = ShellApp::start(std::move(*context), folders_, options);
    if (!app) ADD_FAILURE() << app.error();
    app_ = std::move(*app);
  }

  ShellApp& app() { return *app_; }
  const AppFolders& folders() const { return folders_; }
  const std::filesystem::path& home() const { return home_.path(); }
  int port() const { return app_->bridge().port(); }
  const std::string& token() const { return app_->bridge().token(); }

  // A client that carries the token header.
  std::unique_ptr<httplib::Client> client(bool with_token = true) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
    c->set_read_timeout(10, 0);
    if (with_token) c->set_default_headers({{"X-Orvel-Token", token()}});
    return c;
  }

  httplib::Result ipc(const std::string& body, bool with_token = true) const {
    return client(with_token)->Post("/__ovd/ipc", body, "application/json");
  }

 private:
  TempDir home_;
  AppFolders folders_;
  std::unique_ptr<ShellApp> app_;
};

}  // namespace orvel_depot_lib::testing
