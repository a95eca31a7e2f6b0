/*
 * Fills the dispatcher with the locked-key refusal, the settings bodies and then the bodies of
 * each file area. Most settings bodies go through add_on_context, which reads CONTEXT when a call
 * runs and turns the result into envelope JSON. All of this has to finish before the first call,
 * since the dispatcher's tables have no lock.
 */
#include "app/commands.h"

#include "app/catalog/key_custody.h"
#include "app/gfile/commands/trash_commands.h"
#include "app/gfile/commands/transfer_commands.h"
#include "app/gfile/commands/download_commands.h"
#include "app/gfile/commands/upload_commands.h"
#include "app/gfile/commands/browse_commands.h"
#include "app/response.h"
#include "app/settings/settings_api.h"
#include "platform/log/span.h"

namespace orvel_depot_lib {

void register_commands(Dispatcher& dispatcher) {
  // The predicate looks at CONTEXT on each gated call, not at registration. The reply is built
  // once here and reused for every refusal.
  dispatcher.refuse_while_locked([] { return settings::is_key_withheld(*CONTEXT); },
                                 {KEY_GATED_COMMANDS.begin(), KEY_GATED_COMMANDS.end()},
                                 ResponseResult::fail(AppError(AppErrorKind::KeyDecryptError)).to_json());

  // Reads nothing but the key state, so it is safe to answer on the caller's thread.
  dispatcher.add(NEED_PASSWORD, [](NoArgs, const CallContext&) -> CommandReply {
    const log::Span span("orvel_depot_lib::settings", "need_password", {}, log::Level::Info);
    return ResponseResult::success(is_main_secret_key_missing()).to_json();
  });
  add_on_context(dispatcher, APP_SETUP, settings::app_setup);
  add_on_context(dispatcher, VALIDATE_PASSWORD, settings::validate_password);
  // The lambda drops the empty NoArgs, because add_on_context calls a body with both the context
  // and the arguments.
  add_on_context(dispatcher, QUERY_BASE_SETTINGS, [](AppContext& ctx, NoArgs) { return settings::query_base_settings(ctx); });
  add_on_context(dispatcher, MODIFY_BASE_SETTINGS, settings::modify_base_settings);
  add_on_context(dispatcher, QUERY_STORE, [](AppContext& ctx, NoArgs) { return settings::query_store(ctx); });
  add_on_context(dispatcher, ADD_STORE_INFO, settings::add_store_info);
  add_on_context(dispatcher, MODIFY_STORE_INFO, settings::modify_store_info);
  gfile::register_trash_commands(dispatcher);
  gfile::register_transfer_commands(dispatcher);
  gfile::register_download_commands(dispatcher);
  gfile::register_upload_commands(dispatcher);
  gfile::register_browse_commands(dispatcher);
}

}  // namespace orvel_depot_lib
