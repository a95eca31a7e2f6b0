// PluginHost: the shell plugin operations that the page calls over the bridge ("dialog.open",
// "path.resolve_directory", "event.listen", …). Every call is first checked against the grant list of
// the calling window; a refused, unknown or unavailable operation runs nothing and is rejected with a
// text of the shell's own.
//
// Thread-safe: call may run on many threads at once; set_file_dialogs may be called once the window
// exists, also while calls run.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/grants.h"
#include "platform/shell/http_plugin.h"
#include "platform/shell/json_args.h"

namespace orvel_depot_lib::shell {

// The JSON text of the operation's answer, or the rejection text.
using PluginReply = Expected<std::string, Rejection>;

struct FileDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

// The native file chooser. open answers the chosen paths (empty when the user cancelled) or a failure.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual Expected<std::vector<std::string>, std::string> open(const FileDialogOptions& options) = 0;
};

// Folders the path plugin can name.
struct KnownFolders {
  std::string home, app_data, app_local_data, app_cache, app_config, app_log, temp;
};

struct AppIdentity {
  std::string name, version, shell_version;
};

class PluginHost {
 public:
  PluginHost(const GrantList& grants, EventHub& events, KnownFolders folders, AppIdentity identity,
             HttpPluginLimits http_limits = {});

  // Plugin operations are named "<plugin>.<operation>"; command names never hold a dot.
  static bool is_plugin_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

  // Installs the file chooser; without one, dialog operations are rejected.
  void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

  PluginReply call(std::string_view window_label, std::string_view operation, const nlohmann::json& args);

 private:
  PluginReply dialog_open(const nlohmann::json& args);
  PluginReply event_listen(const nlohmann::json& args);
  PluginReply event_unlisten(const nlohmann::json& args);
  PluginReply event_emit(const nlohmann::json& args);
  PluginReply resolve_directory(const nlohmann::json& args);

  const GrantList& grants_;
  EventHub& events_;
  KnownFolders folders_;
  AppIdentity identity_;
  HttpPlugin http_;
  std::mutex mutex_;
  std::shared_ptr<FileDialogs> dialogs_;
};

}  // namespace orvel_depot_lib::shell
