/*
 * Answers the plugin operations of a page. PluginHost::call checks the window's grant, then
 * selects the operation by name; operations that take arguments decode them before acting, and the
 * HTTP ones hand them to http_ undecoded. Results leave as JSON text made by json_text, and
 * failures as a Rejection. Calls may overlap, and mutex_ guards only dialogs_, the one member that
 * is replaced after construction here.
 */
#include "platform/shell/plugins.h"


#include "platform/log/log.h"
#include "platform/shell/json_args.h"

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// Writes compact JSON. By default dump throws on text that is not valid UTF-8, and a Linux path
// may hold such bytes; the replace handler puts U+FFFD in their place instead.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

struct EventArgs {
  std::string event;
};
struct UnlistenArgs {
  std::string event;
  std::uint64_t id = 0;
};
// An absent payload and a null one both decode to an empty optional, which event_emit sends as
// null.
struct EmitArgs {
  std::string event;
  std::optional<json> payload;
};
struct DirectoryArgs {
  std::string directory;
};
// With every member optional, {} is a valid request: it asks for a single file, with no title or
// starting folder given.
struct DialogArgs {
  std::optional<bool> directory, multiple;
  std::optional<std::string> default_path, title;
};
struct LogArgs {
  std::string level, message;
};

std::string caller(std::string_view operation) { return "plugin operation " + std::string(operation); }

// A page's message stays on its own log line: line breaks and other control characters are written
// escaped, so the page cannot forge records of the native side.
std::string escape_controls(std::string_view message) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (const char ch : message) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters. As unsigned they pass through, which keeps UTF-8 text intact.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F && c != '\\') {
      out += ch;
    } else if (c == '\\') {
      // Doubling the backslash keeps the output unambiguous: a backslash and an n typed by the
      // page become \\n, while a real line break becomes \n.
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // The high half of the byte comes first: 0x1b gives digits 1 and b, written \x1b.
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// The grant list and the event hub are kept by reference, so both must outlive the host. Folders
// and identity are owned by it.
PluginHost::PluginHost(const GrantList& grants, EventHub& events, KnownFolders folders, AppIdentity identity,
                       HttpPluginLimits http_limits)
    : grants_(grants),
      events_(events),
      folders_(std::move(folders)),
      identity_(std::move(identity)),
      http_(http_limits) {}

// Null removes the chooser, as run_window does once its loop has ended. A dialog_open that already
// took its own reference keeps the old object alive until it returns.
void PluginHost::set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = std::move(dialogs);
}

PluginReply PluginHost::call(std::string_view window_label, std::string_view operation, const json& args) {
  // Comes before any name is compared, so a name without a grant gets this text whether or not the
  // operation exists.
  if (!grants_.allows(window_label, operation)) {
    return Unexpected{Rejection{caller(operation) + " is not allowed for window " + std::string(window_label)}};
  }
  if (operation == "event.listen") return event_listen(args);
  if (operation == "event.unlisten") return event_unlisten(args);
  if (operation == "event.emit") return event_emit(args);
  if (operation == "dialog.open") return dialog_open(args);
  if (operation == "path.resolve_directory") return resolve_directory(args);
  if (operation == "os.platform") return json_text("linux");
  if (operation == "http.fetch_open") {
    // The scope of the grant is handed over only on opening; send, read_body and cancel receive
    // nothing but the arguments.
    auto rid = http_.open(args, grants_.scope_of(operation));
    if (!rid) return Unexpected{rid.error()};
    return json_text(*rid);
  }
  if (operation == "http.fetch_send" || operation == "http.fetch_read_body" || operation == "http.fetch_cancel") {
    // The enclosing condition admits just these three names, so the last arm can only be cancel.
    auto answer = operation == "http.fetch_send"        ? http_.send(args)
                  : operation == "http.fetch_read_body" ? http_.read_body(args)
                                                        : http_.cancel(args);
    if (!answer) return Unexpected{answer.error()};
    return json_text(*answer);
  }
  if (operation == "app.name") return json_text(identity_.name);
  if (operation == "app.version") return json_text(identity_.version);
  if (operation == "app.shell_version") return json_text(identity_.shell_version);
  if (operation == "log.log") {
    auto a = decode_args(&args, std::tuple{arg("level", &LogArgs::level), arg("message", &LogArgs::message)},
                         caller(operation));
    if (!a) return Unexpected{a.error()};
    const std::pair<std::string_view, log::Level> levels[] = {{"error", log::Level::Error},
                                                              {"warn", log::Level::Warn},
                                                              {"info", log::Level::Info},
                                                              {"debug", log::Level::Debug},
                                                              {"trace", log::Level::Trace}};
    for (const auto& [name, level] : levels) {
      // The match is exact and case-sensitive: "Error" falls through to the rejection "unknown
      // level Error".
      if (name == a->level) {
        log::write(level, "orvel_depot_lib::shell::page", escape_controls(a->message));
        return json_text(nullptr);
      }
    }
    return Unexpected{Rejection{invalid_argument_text("level", caller(operation), "unknown level " + a->level)}};
  }
  // Reached by an operation that is granted but has no branch above.
  return Unexpected{Rejection{caller(operation) + " is not available in this shell"}};
}

PluginReply PluginHost::event_listen(const json& args) {
  auto a = decode_args(&args, std::tuple{arg("event", &EventArgs::event)}, caller("event.listen"));
  if (!a) return Unexpected{a.error()};
  // A missing or null name was already refused by decode_args; this refuses "", which decodes as a
  // valid string.
  if (a->event.empty()) {
    return Unexpected{Rejection{invalid_argument_text("event", caller("event.listen"), "empty name")}};
  }
  return json_text(events_.listen(a->event));
}

PluginReply PluginHost::event_unlisten(const json& args) {
  auto a = decode_args(&args, std::tuple{arg("event", &UnlistenArgs::event), arg("id", &UnlistenArgs::id)},
                       caller("event.unlisten"));
  if (!a) return Unexpected{a.error()};
  events_.unlisten(a->event, a->id);  // ending a subscription twice is harmless
  return json_text(nullptr);
}

PluginReply PluginHost::event_emit(const json& args) {
  auto a = decode_args(&args, std::tuple{arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload)},
                       caller("event.emit"));
  if (!a) return Unexpected{a.error()};
  // The hub is given serialized text, so an event without a payload carries the four characters
  // null.
  events_.emit(a->event, json_text(a->payload.value_or(nullptr)));
  return json_text(nullptr);
}

PluginReply PluginHost::dialog_open(const json& args) {
  auto a = decode_args(&args,
                       std::tuple{arg("directory", &DialogArgs::directory), arg("multiple", &DialogArgs::multiple),
                                  arg("defaultPath", &DialogArgs::default_path), arg("title", &DialogArgs::title)},
                       caller("dialog.open"));
  if (!a) return Unexpected{a.error()};
  std::shared_ptr<FileDialogs> dialogs;
  {
    // The lock covers only the copy of the pointer. The chooser can stay open as long as the user
    // likes, and holding mutex_ meanwhile would block set_file_dialogs and other dialog calls.
    std::lock_guard lock(mutex_);
    dialogs = dialogs_;
  }
  if (!dialogs) return Unexpected{Rejection{"the file chooser is not available without a display"}};
  const FileDialogOptions options{.directory = a->directory.value_or(false),
                                  .multiple = a->multiple.value_or(false),
                                  .default_path = a->default_path,
                                  .title = a->title};
  auto chosen = dialogs->open(options);
  if (!chosen) return Unexpected{Rejection{chosen.error()}};
  // Cancelled: null. One choice: its path. Several allowed: the list of paths.
  if (chosen->empty()) return json_text(nullptr);
  // The shape follows the request, not the number of choices: one file /a gives "/a" here, but
  // ["/a"] when multiple was set.
  if (!options.multiple) return json_text(chosen->front());
  return json_text(*chosen);
}

PluginReply PluginHost::resolve_directory(const json& args) {
  auto a = decode_args(&args, std::tuple{arg("directory", &DirectoryArgs::directory)},
                       caller("path.resolve_directory"));
  if (!a) return Unexpected{a.error()};
  // Maps the page's folder names to members of folders_; pointers avoid copying the paths on each
  // call.
  const std::pair<std::string_view, const std::string*> known[] = {
      {"home", &folders_.home},           {"appData", &folders_.app_data},     {"appLocalData", &folders_.app_local_data},
      {"appCache", &folders_.app_cache},  {"appConfig", &folders_.app_config}, {"appLog", &folders_.app_log},
      {"temp", &folders_.temp}};
  for (const auto& [name, path] : known) {
    if (name == a->directory) {
      // An empty path stands for a folder that could not be determined, and is rejected so that
      // the page does not build paths on "".
      if (path->empty()) return Unexpected{Rejection{"the " + std::string(name) + " folder is not known"}};
      return json_text(*path);
    }
  }
  return Unexpected{Rejection{invalid_argument_text("directory", caller("path.resolve_directory"),
                                                    "unknown folder " + a->directory)}};
}

}  // namespace orvel_depot_lib::shell
