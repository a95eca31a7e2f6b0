// Dispatcher: the single handler of the page's command calls. It recognises the command names that
// have a body registered (exact, case-sensitive), answers `need_password` on the caller's thread
// before it returns, and hands every other call to the spawner as a task of its own, which decodes
// the arguments, runs the body and answers exactly once.
//
// Registration happens before the first call; after that invoke_handler may be called from any number
// of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/command_args.h"
#include "platform/shell/json_args.h"
#include "core/expected.h"

namespace orvel_depot_lib {

namespace shell {
class EventHub;
}

// What a body may use of the invoking window: its label and its event channel (the running-task lists
// emit their progress through it).
struct CallContext {
  std::string window_label = "main";
  shell::EventHub* events = nullptr;
};

// The answer of a call: the envelope's JSON text, or the rejection text when the call itself fails.
using CommandReply = Expected<std::string, shell::Rejection>;
using Responder = std::function<void(CommandReply)>;

struct CommandCall {
  std::string name;
  nlohmann::json payload;  // normally the argument object; anything else has no keys
  CallContext context;
  Responder respond;
};

// The text a call of an unknown name is rejected with.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  using Task = std::function<void()>;
  // Runs a task to its end, now or later, on some thread.
  using Spawner = std::function<void(Task)>;

  // Runs each task at once on the calling thread: the bridge's request threads are the tasks' runtime.
  static void run_here(Task task) { task(); }

  explicit Dispatcher(Spawner spawner = run_here) : spawner_(std::move(spawner)) {}

  // Registers the body of one command: Body(Args&&, const CallContext&) -> CommandReply.
  template <class Args, class Fields, class Body>
  void add(const CommandSpec<Args, Fields>& spec, Body body) {
    entries_[std::string(spec.name)] = [spec, body = std::move(body)](const nlohmann::json& payload,
                                                                       const CallContext& context) -> CommandReply {
      auto args = shell::decode_args<Args>(&payload, spec.fields, "command " + std::string(spec.name));
      if (!args) return Unexpected{std::move(args).error()};
      return body(std::move(*args), context);
    };
  }

  // While `locked()` is true, calls of the commands in `names` are answered at once with `reply` (an
  // envelope text) and their bodies do not run. Set before the first call.
  void refuse_while_locked(std::function<bool()> locked, std::vector<std::string_view> names, std::string reply);

  // True when the name has a body; the call is then answered (now or by its task). False answers
  // nothing: the caller rejects the call with command_not_found_text.
  bool invoke_handler(CommandCall call) const;

 private:
  bool refused_while_locked(std::string_view name) const;

  using Entry = std::function<CommandReply(const nlohmann::json&, const CallContext&)>;
  static CommandReply run_guarded(const Entry& entry, const CommandCall& call);

  Spawner spawner_;
  std::unordered_map<std::string, Entry> entries_;
  std::function<bool()> locked_;
  std::unordered_set<std::string> locked_names_;
  std::string locked_reply_;
};

}  // namespace orvel_depot_lib
