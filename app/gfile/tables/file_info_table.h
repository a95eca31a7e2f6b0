// The file_info table: one FileInfo row per file and folder of the catalog, its constructors, its name
// accessors and every statement on it.
//
// Names are stored sealed by the column cipher. Hence the same-name lookup seals its name argument
// before binding it, and the name search and the name-ordered pages match and order on opened names
// through the SQL function opened_name (SQLite LIKE; byte order of the UTF-8 text), never on sealed ones.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/catalog/name_order.h"
#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"
#include "app/serial/file_rows.h"
#include "core/bytes.h"
#include "core/model/payload.h"

namespace orvel_depot_lib::gfile {

using serial::FileIdName;
using serial::FileInfo;
using serial::QueryRownumResult;
using serial::RowNumFileId;

// flags bit 14: the entry's contents are enciphered.
inline constexpr std::int16_t FILE_FLAG_ENCRYPTED = 0x4000;

// ---- Constructors and accessors ----

// A new file row: new ULID id, atime = mtime = ctime = one clock reading, status 0, mode 0, flags 16384
// when `encrypted`, object_key = id for every type but a folder (0), src "".
Result<FileInfo> new_file_info(std::string pid, std::int16_t file_type, bool encrypted, std::uint64_t oatime,
                               std::uint64_t omtime, std::uint64_t octime, std::int64_t size, std::string store_id,
                               Bytes name, std::string media_type, const RowClock& clock = system_row_clock());
// A new folder row from a validated payload: type 0, store_id "0" (the payload's is not used), the six
// times one clock reading, size 0, no media_type and no object_key, src "".
Result<FileInfo> new_dir(const model::CreateDirectoryPayload& payload, const RowClock& clock = system_row_clock());

// The name as text; "" when it is absent or not valid UTF-8.
std::string name_string(const FileInfo& row);
// The name as text; ByteToStringError when it is absent or not valid UTF-8.
Result<std::string> try_name_string(const FileInfo& row);

// Sorts id-name pairs by name, bytewise over the UTF-8 text (a prefix first), ascending or descending;
// equal names keep their order.
void sort_by_name(std::vector<FileIdName>& entries, bool descending);

// A file-type range [lower, upper) of the previous/next statements.
struct FileTypeRange {
  std::int32_t lower = 0;
  std::int32_t upper = 0;
};

// One entry of a folder in name order: its row id (the tie-break of equal names), id and opened name.
struct OpenedNameEntry {
  std::int64_t rowid = 0;
  std::string id;
  std::string name;
};

struct FileInfoSpec {
  static constexpr std::string_view NAME = "file_info";
  static constexpr ByIdLimit BY_ID = ByIdLimit::One;
};

class FileInfoTable : public SyncedTable<FileInfo, FileInfoSpec> {
 public:

  // The row of folder `pid` whose name is exactly `name` (any status), or none. The name argument is
  // sealed on its way like an inserted name, so it meets the stored form.
  static Result<std::optional<FileInfo>> select_by_pid_name(db::Executor& ex, std::string_view pid, ByteView name);

  // Ids and opened names of folder `pid`'s entries in status 1, file type in [begin, end) where -1
  // stands for no bound; database order.
  static Result<std::vector<FileIdName>> select_id_name_by_pid(db::Executor& ex, std::string_view pid,
                                                              std::int32_t begin_file_type,
                                                              std::int32_t end_file_type);

  // Row id, id and opened name (as the name orders compare it) of folder `pid`'s entries in status 1
  // of `range`; database order. The names are opened inside SQL, so a large folder costs one
  // statement and no per-byte decoding.
  static Result<std::vector<OpenedNameEntry>> select_opened_names(db::Executor& ex, std::string_view pid,
                                                                  FileTypeRange range);

  // How many entries in status 1 folder `pid` holds, counting no further than `limit`.
  static Result<std::int64_t> count_in_folder_up_to(db::Executor& ex, std::string_view pid, std::int64_t limit);
  // The row ids of the rows with id `id`, in any status.
  static Result<std::vector<std::int64_t>> select_rowids_by_id(db::Executor& ex, std::string_view id);
  // Row id, id, pid, file type, mtime, size and name of up to `limit` entries in status 1 with a row id
  // above `after` and at most `until`, in row id order (one part of reading every finished entry), with
  // no key: a name stored as a byte list comes as its stored bytes, marked sealed, to be opened as
  // opened_name would; any other stored name as the text it is ("" for none).
  static Result<std::vector<name_order::Row>> select_finished_names_after(db::Executor& ex, std::int64_t after,
                                                                          std::int64_t until, std::int64_t limit);
  // The same columns with the opened name and the status of the rows with these row ids, in any status;
  // row ids without a row are left out.
  static Result<std::vector<name_order::Row>> select_name_rows(db::Executor& ex, const std::vector<std::int64_t>& rowids);
  // The highest row id of the table (0 for none).
  static Result<std::int64_t> top_rowid(db::Executor& ex);
  // The rows with these ids, in database order; ids without a row are left out.
  static Result<std::vector<FileInfo>> select_by_ids(db::Executor& ex, const std::vector<std::string_view>& ids);

  // Rows not in the trash, of folder `pid` unless it is "", of `file_type` when above 0; newest first
  // for order type 0, else unordered; `limit` and `offset` when above 0.
  static Result<std::vector<FileInfo>> select_list(db::Executor& ex, std::string_view pid, std::int16_t file_type,
                                                   std::uint8_t order_type, std::uint64_t limit,
                                                   std::uint64_t offset);

  // A page of folder `pid`'s entries in status 1, ordered and paged by `tail`.
  static Result<PagedResult<FileInfo>> select_page_by_pid(db::Executor& ex, const db::PageRequest& request,
                                                          std::string_view pid, const SqlTail& tail);
  // A page of the files (not folders) in status 1, ordered and paged by `tail`.
  static Result<PagedResult<FileInfo>> select_page_recent(db::Executor& ex, const db::PageRequest& request,
                                                          const SqlTail& tail);
  // The requested page of the entries in status 1 whose opened name is LIKE "%" + key word + "%" ("%"
  // and "_" keep their meaning); every entry in status 1 for an empty key word. The total counts
  // every match. Database order.
  static Result<PagedResult<FileInfo>> select_page_by_name(db::Executor& ex, const db::PageRequest& request,
                                                           std::string_view key_word);
  // The requested page of the favourites' file rows, newest favourite first, whatever the file's
  // status; a favourite whose file row is gone gives a row with every field absent.
  static Result<PagedResult<FileInfo>> select_page_favorites(db::Executor& ex, const db::PageRequest& request);

  // Gives row `id` a new (sealed) name and mtime. Rows changed.
  static Result<std::uint64_t> update_name(db::Executor& ex, ByteView name, std::uint64_t mtime,
                                           std::string_view id);
  // Puts row `id` into folder `pid` under the (sealed) name `name`, with a new mtime; nothing else
  // changes. Rows changed.
  static Result<std::uint64_t> update_place(db::Executor& ex, std::string_view id, std::string_view pid,
                                            ByteView name, std::uint64_t mtime);
  // Gives the stored row with `row`'s id (null when it has none) `status` and mtime = now; `row`
  // itself is not changed.
  static Result<void> update_status(db::Executor& ex, const FileInfo& row, std::uint8_t status,
                                    const RowClock& clock = system_row_clock());

  // The 1-based position of `file_id` among folder `pid`'s finished entries (status 1) of `range` in
  // `order_type`'s listing order, or none when it is not among them.
  static Result<std::optional<QueryRownumResult>> query_rownum(db::Executor& ex, std::string_view pid,
                                                               std::string_view file_id, std::uint8_t order_type,
                                                               FileTypeRange range);
  // The number of entries of that numbering.
  static Result<std::uint64_t> count_rownum(db::Executor& ex, std::string_view pid, FileTypeRange range);
  // The entries at positions lower to upper (inclusive) of the same numbering.
  static Result<std::vector<RowNumFileId>> query_file_ids_by_rownum(db::Executor& ex, std::string_view pid,
                                                                    std::uint8_t order_type, FileTypeRange range,
                                                                    std::int64_t lower, std::int64_t upper);
};

}  // namespace orvel_depot_lib::gfile
