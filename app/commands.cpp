#include "app/commands.h"

#include "app/key_custody.h"
#include "platform/log/span.h"

namespace orvel_depot_lib {
namespace {

// The envelope of a boolean success: {"code":"SUCCESS","msg":null,"data":<bool>}.
std::string bool_success(bool value) {
  return value ? R"({"code":"SUCCESS","msg":null,"data":true})" : R"({"code":"SUCCESS","msg":null,"data":false})";
}

}  // namespace

void register_commands(Dispatcher& dispatcher) {
  // Reads nothing but the key state, so it is safe to answer on the caller's thread.
  dispatcher.add(NEED_PASSWORD, [](NoArgs, const CallContext&) -> CommandReply {
    const log::Span span("orvel_depot_lib::settings", "need_password", {}, log::Level::Trace);
    return bool_success(is_main_secret_key_missing());
  });
}

}  // namespace orvel_depot_lib
