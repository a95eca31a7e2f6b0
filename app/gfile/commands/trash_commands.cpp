#include "app/gfile/commands/trash_commands.h"

#include <mutex>

#include "app/error_chain.h"
#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/trash/trash.h"
#include "app/settings/unlock_hooks.h"
#include "platform/log/log.h"
#include "platform/log/span.h"
#include "platform/memory/free_memory.h"
#include "platform/runtime/task_pool.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view API_TARGET = "orvel_depot_lib::gfile::api";
constexpr std::string_view SERVICE_TARGET = "orvel_depot_lib::gfile::service";
// Trash entries from which a listing gives the memory it used back to the system.
constexpr std::size_t LARGE_TRASH = 10'000;

// Ids as a span field: "[a, b]".
std::string id_list_text(const TextList& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i];
  return out + "]";
}

ResponseResult ok_or_fail(const Result<void>& done) {
  if (!done) return ResponseResult::fail(done.error());
  return ResponseResult::success(std::string("OK"));
}

}  // namespace

ResponseResult delete_files(AppContext& ctx, const FileIdsArgs& args) {
  const log::Span span(API_TARGET, "delete_files", {{"file_ids", id_list_text(args.file_ids)}});
  auto moved = move_to_trash(ctx, args.file_ids);
  if (!moved && !moved.error().is(AppErrorKind::InvalidParameter)) {
    log::error(API_TARGET, "delete file error {}", moved.error().debug());
  }
  return ok_or_fail(moved);
}

ResponseResult query_to_delete_files(AppContext& ctx) {
  const log::Span span(API_TARGET, "query_to_delete_files");
  std::size_t records = 0;
  ResponseResult answer = [&] {
    auto page = list_trash(ctx);
    if (!page) return ResponseResult::fail(AppError(AppErrorKind::Db));
    records = page->records.size();
    return ResponseResult::success(*page);
  }();
  // The whole trash is answered at once: its rows and records, freed by now, would otherwise stay in
  // this thread's arena, and the listings of the next calls come on other threads with arenas of their
  // own. What the last answers left after they were sent goes back too.
  if (records >= LARGE_TRASH) memory::give_back_free_memory();
  return answer;
}

ResponseResult restore_delete_files(AppContext& ctx, const IdsArgs& args) {
  const log::Span span(API_TARGET, "restore_delete_files", {{"ids", id_list_text(args.ids)}});
  auto restored = restore_from_trash(ctx, args.ids);
  // The restore stands or falls as a whole; a failure is reported instead of an "OK" that restored nothing.
  if (!restored) log::error(SERVICE_TARGET, "restore files err {}", restored.error().debug());
  return ok_or_fail(restored);
}

ResponseResult do_delete_files(AppContext& ctx, const DoDeleteFilesArgs& args) {
  const log::Span span(API_TARGET, "do_delete_files",
                       {{"ids", id_list_text(args.ids)}, {"is_delete_all", args.is_delete_all}});
  // An entry the store would not let go stays in the trash, and the answer says so.
  return ok_or_fail(delete_for_good(ctx, args.ids, args.is_delete_all));
}

void register_trash_commands(Dispatcher& dispatcher) {
  // One hook however many dispatchers are wired. Deletions cut off by an earlier run need the stores'
  // keys, and may be long: they finish in the background once the password is given.
  static std::once_flag hook_added;
  std::call_once(hook_added, [] {
    settings::add_unlock_hook([](AppContext& ctx) {
      runtime::background_pool().spawn([&ctx] { resume_interrupted_deletions(ctx); });
    });
  });
  dispatcher.add(DELETE_FILES, [](FileIdsArgs args, const CallContext&) -> CommandReply {
    return delete_files(*CONTEXT, args).to_json();
  });
  dispatcher.add(QUERY_TO_DELETE_FILES, [](NoArgs, const CallContext&) -> CommandReply {
    return query_to_delete_files(*CONTEXT).to_json();
  });
  dispatcher.add(RESTORE_DELETE_FILES, [](IdsArgs args, const CallContext&) -> CommandReply {
    return restore_delete_files(*CONTEXT, args).to_json();
  });
  dispatcher.add(DO_DELETE_FILES, [](DoDeleteFilesArgs args, const CallContext&) -> CommandReply {
    return do_delete_files(*CONTEXT, args).to_json();
  });
}

}  // namespace orvel_depot_lib::gfile
