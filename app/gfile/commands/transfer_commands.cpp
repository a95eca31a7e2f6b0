/*
 * Answers the four transfer lists and the two task removals, and registers them with the
 * dispatcher. A list call passes through a shared handler to a page read, which clamps the page
 * numbers, runs the select for running or finished tasks and converts the rows into a TaskPage.
 * For a running list the handler first hands the same read to a progress monitor, which can repeat
 * it after the call has ended. What the handlers and monitors capture must therefore outlive the
 * call: values, function pointers, and the process-wide context.
 */
#include "app/gfile/commands/transfer_commands.h"

#include <limits>

#include "app/error_chain.h"
#include "app/gfile/download/download_tasks.h"
#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/gfile/upload/upload_tasks.h"
#include "platform/log/span.h"
#include "platform/shell/event_hub.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view API_TARGET = "orvel_depot_lib::gfile::api";

// The listing's page request; numbers beyond the signed range saturate (the page is then empty).
db::PageRequest page_request(std::uint64_t page_no, std::uint64_t page_size) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamping comes before the cast, since a value above the signed maximum would otherwise turn
  // negative. Page 0 becomes 1, and 2^63 becomes 2^63 - 1; a page size of 0 stays 0.
  return {.page_no = static_cast<std::int64_t>(std::max<std::uint64_t>(std::min(page_no, max), 1)),
          .page_size = static_cast<std::int64_t>(std::min(page_size, max)),
          .do_count = true};
}

template <class Table, class Select, class Convert>
Result<TaskPage> read_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size, Select select,
                           Convert convert) {
  const db::PageRequest request = page_request(page_no, page_size);
  auto rows = select(ctx.db, request, SqlTail::page("", request));
  // Whatever the select reported is replaced by the plain Db kind, so callers see no detail of the
  // query's failure.
  if (!rows) return AppError(AppErrorKind::Db);
  return convert(std::move(*rows));
}

Result<TaskPage> upload_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size, bool finished) {
  const auto select = finished ? &FileUploadTaskTable::select_page_finished : &FileUploadTaskTable::select_page_uploading;
  // Capturing by reference is fine because read_page calls the converter before it returns. The
  // converter gets the numbers as the caller gave them, not the clamped ones: for page 0 the
  // select reads page 1, and the handler is still passed 0.
  return read_page<FileUploadTaskTable>(ctx, page_no, page_size, select, [&](PagedResult<FileUploadTask> rows) {
    return handle_query_upload_task_result(ctx, std::move(rows), page_no, page_size);
  });
}

Result<TaskPage> download_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size, bool finished) {
  // Both selects have the same signature, so one pointer can hold either and the rest of the read
  // is shared.
  const auto select =
      finished ? &FileDownloadTaskTable::select_page_finished : &FileDownloadTaskTable::select_page_downloading;
  return read_page<FileDownloadTaskTable>(ctx, page_no, page_size, select, [&](PagedResult<FileDownloadTask> rows) {
    return handle_query_download_task_result(ctx, page_no, page_size, rows);
  });
}

ResponseResult answer_page(const Result<TaskPage>& page) {
  if (!page) {
    print_error_chain(page.error());
    return ResponseResult::fail(page.error());
  }
  return ResponseResult::success(*page);
}

// The emitter of a monitor: the call's event hub (none in calls made without a window).
EventEmitter emitter_of(const CallContext& call) {
  // The pointer is copied out so that the emitter holds no reference to the call, which may be
  // over when a monitor emits. The hub itself has to live as long as the emitter is used.
  shell::EventHub* events = call.events;
  return [events](std::string_view event, const std::string& payload) {
    if (events) events->emit(event, payload);
  };
}

// Registers one list command. A null monitored means the list is read once and not followed;
// otherwise the pointer is kept in the handler and must stay valid as long as the dispatcher can
// call it.
template <class Spec, class Read>
void add_list(Dispatcher& dispatcher, const Spec& spec, const MonitoredList* monitored, Read read) {
  dispatcher.add(spec, [name = spec.name, monitored, read](TaskPageArgs args, const CallContext& call) -> CommandReply {
    const log::Span span(API_TARGET, name, {{"page_no", args.page_no}, {"page_size", args.page_size}});
    // The context is looked up when the command runs, not when it is registered.
    AppContext& ctx = *CONTEXT;
    if (monitored) {
      start_or_refresh_monitor(
          *monitored, args.page_no, args.page_size,
          [&ctx, read](std::uint64_t no, std::uint64_t size) { return read(ctx, no, size); }, emitter_of(call));
    }
    return answer_page(read(ctx, args.page_no, args.page_size)).to_json();
  });
}

// Registers one removal command. A failure answers with the error of the remove function, a
// success with "OK".
template <class Spec, class Remove>
void add_removal(Dispatcher& dispatcher, const Spec& spec, Remove remove) {
  dispatcher.add(spec, [name = spec.name, remove](TaskIdArgs args, const CallContext&) -> CommandReply {
    const log::Span span(API_TARGET, name, {{"task_id", args.task_id}});
    auto removed = remove(*CONTEXT, args.task_id);
    if (!removed) return ResponseResult::fail(removed.error()).to_json();
    return ResponseResult::success(std::string("OK")).to_json();
  });
}

}  // namespace

Result<TaskPage> query_uploading_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size) {
  return upload_page(ctx, page_no, page_size, false);
}
Result<TaskPage> query_upload_finish_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size) {
  return upload_page(ctx, page_no, page_size, true);
}
Result<TaskPage> query_downloading_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size) {
  return download_page(ctx, page_no, page_size, false);
}
Result<TaskPage> query_download_finish_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size) {
  return download_page(ctx, page_no, page_size, true);
}

void register_transfer_commands(Dispatcher& dispatcher) {
  add_list(dispatcher, QUERY_UPLOADING_TASK, &UPLOAD_LIST, query_uploading_page);
  // Finished tasks make no more progress, so the finished lists get no monitor.
  add_list(dispatcher, QUERY_UPLOAD_FINISH_TASK, nullptr, query_upload_finish_page);
  add_list(dispatcher, QUERY_DOWNLOADING_TASK, &DOWNLOAD_LIST, query_downloading_page);
  add_list(dispatcher, QUERY_DOWNLOAD_FINISH_TASK, nullptr, query_download_finish_page);
  add_removal(dispatcher, DELETE_UPLOADING_TASK,
              [](AppContext& ctx, const std::string& id) { return delete_uploading_task(ctx, id); });
  add_removal(dispatcher, DELETE_DOWNLOADING_TASK,
              [](AppContext& ctx, const std::string& id) { return delete_downloading_task(ctx, id); });
}

}  // namespace orvel_depot_lib::gfile
