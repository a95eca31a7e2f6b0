#include "app/commands.h"

#include "app/key_custody.h"
#include "app/response.h"
#include "platform/log/span.h"

namespace orvel_depot_lib {
void register_commands(Dispatcher& dispatcher) {
  // Reads nothing but the key state, so it is safe to answer on the caller's thread.
  dispatcher.add(NEED_PASSWORD, [](NoArgs, const CallContext&) -> CommandReply {
    const log::Span span("orvel_depot_lib::settings", "need_password", {}, log::Level::Trace);
    return ResponseResult::success(is_main_secret_key_missing()).to_json();
  });
}

}  // namespace orvel_depot_lib
