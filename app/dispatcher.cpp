/*
 * Finds a call's entry by name, then refuses it, runs it on the spot or hands it to the spawner.
 * Calls only read the tables filled at registration, so they need no lock.
 */
#include "app/dispatcher.h"

#include <exception>

namespace orvel_depot_lib {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandReply Dispatcher::run_guarded(const Entry& entry, const CommandCall& call) {
  // Bodies report their failures in the envelope; an escaping exception is a fault, and must still
  // answer the call rather than leave the page waiting.
  try {
    // Decoding happens inside the entry, so an exception thrown there is caught too.
    return entry(call.payload, call.context);
  } catch (const std::exception& e) {
    return Unexpected{shell::Rejection{"command " + call.name + " failed - " + e.what()}};
  } catch (...) {
    return Unexpected{shell::Rejection{"command " + call.name + " failed"}};
  }
}

void Dispatcher::refuse_while_locked(std::function<bool()> locked, std::vector<std::string_view> names,
                                     std::string reply) {
  locked_ = std::move(locked);
  // A second call replaces the earlier names instead of adding to them.
  locked_names_.clear();
  for (std::string_view name : names) locked_names_.emplace(name);
  locked_reply_ = std::move(reply);
}

bool Dispatcher::refused_while_locked(std::string_view name) const {
  // The predicate comes last, so commands outside the list never evaluate it.
  return locked_ && locked_names_.contains(std::string(name)) && locked_();
}

bool Dispatcher::invoke_handler(CommandCall call) const {
  const auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (refused_while_locked(call.name)) {
    call.respond(locked_reply_);
    return true;
  }
  if (call.name == NEED_PASSWORD.name) {
    call.respond(run_guarded(entry, call));
    return true;
  }
  // The task may run later, so it owns the call but only refers to the entry: the dispatcher must
  // outlive it.
  spawner_([&entry, call = std::move(call)]() mutable { call.respond(run_guarded(entry, call)); });
  return true;
}

}  // namespace orvel_depot_lib
