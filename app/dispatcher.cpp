#include "app/dispatcher.h"

#include <exception>

namespace orvel_depot_lib {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandReply Dispatcher::run_guarded(const Entry& entry, const CommandCall& call) {
  // Bodies report their failures in the envelope; an escaping exception is a fault, and must still
  // answer the call rather than leave the page waiting.
  try {
    return entry(call.payload, call.context);
  } catch (const std::exception& e) {
    return Unexpected{shell::Rejection{"command " + call.name + " failed - " + e.what()}};
  } catch (...) {
    return Unexpected{shell::Rejection{"command " + call.name + " failed"}};
  }
}

bool Dispatcher::invoke_handler(CommandCall call) const {
  const auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (call.name == NEED_PASSWORD.name) {
    call.respond(run_guarded(entry, call));
    return true;
  }
  spawner_([&entry, call = std::move(call)]() mutable { call.respond(run_guarded(entry, call)); });
  return true;
}

}  // namespace orvel_depot_lib
