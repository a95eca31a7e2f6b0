/*
 * Builds file and folder rows and runs the statements on file_info. Most listings and counts ask
 * for status 1, which a new row does not have, so an entry stays out of them until its status
 * changes. Names are stored sealed: lookups and writes bind them as byte lists for the column
 * cipher, while statements that match names or return them for ordering open them inside SQL.
 * Positions in a folder come from one shared numbering query, and its count uses the same
 * conditions, so the two agree.
 */
#include "app/gfile/tables/file_info_table.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "app/gfile/file_kind.h"
#include "app/gfile/tables/utf8_field.h"
#include "app/catalog/opened_name.h"
#include "app/serial/field_codec.h"
#include "platform/db/value_text.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view LOG_TARGET = "orvel_depot_lib::gfile";

// Binds an unsigned count as SQLite's signed 64-bit integer, saturating.
db::DbValue count_value(std::uint64_t n) {
  // A plain cast would turn 2^63 into a negative number, and SQLite takes a negative LIMIT as no
  // limit at all.
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return db::DbValue(static_cast<std::int64_t>(std::min(n, max)));
}

// Name orders are the listing orders 0 and every type outside 1 to 5 (ascending) and 1 (descending).
bool is_name_order(std::uint8_t order_type) { return order_type < 2 || order_type > 5; }

std::string range_condition(FileTypeRange range) {
  // The upper bound is excluded: 1 to 5 matches the types 1, 2, 3 and 4. The text starts with
  // "and", so it has to follow another condition, and its outer spaces keep it apart from its
  // neighbours.
  return " and file_type >= " + std::to_string(range.lower) + " and file_type < " + std::to_string(range.upper) +
         " ";
}

// The ORDER BY of `order_type`'s listing; the name orders go by opened names, never sealed ones.
std::string listing_order_sql(std::uint8_t order_type) {
  // Any name order other than 1 passes false here, so order 7 sorts like order 0.
  if (is_name_order(order_type)) return name_order_sql(order_type == 1);
  return std::string(order_by_sql(order_type));
}

// The query inside both rownum statements. Its single placeholder is the pid, so callers bind the
// pid before their own values. The columns are pasted in as SQL text and must include the id,
// which the outer queries read.
std::string rownum_inner(std::string_view columns, std::uint8_t order_type, FileTypeRange range) {
  const std::string order = listing_order_sql(order_type);
  // Only finished entries are numbered: stepping must never land in the trash or on an upload that has
  // not finished.
  return "SELECT ROW_NUMBER () OVER ( " + order + " ) rownum," + std::string(columns) +
         " FROM file_info a where pid = ? and status = 1 " + range_condition(range) + " " + order;
}

}  // namespace

Result<FileInfo> new_file_info(std::string pid, std::int16_t file_type, bool encrypted, std::uint64_t oatime,
                               std::uint64_t omtime, std::uint64_t octime, std::int64_t size, std::string store_id,
                               Bytes name, std::string media_type, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileInfo row;
  // Copied before the next line moves the id away. Type 0, which new_dir gives to folders, has no
  // stored object and so gets no key.
  if (file_type != 0) row.object_key = stamp->id;
  row.id = std::move(stamp->id);
  row.pid = std::move(pid);
  row.file_type = file_type;
  row.flags = encrypted ? FILE_FLAG_ENCRYPTED : std::int16_t{0};
  row.mode = 0;
  // Not finished yet: queries that ask for status 1 pass over the row until update_status changes
  // it.
  row.status = 0;
  // These three are the catalog's own times, from the same stamp as the id; oatime, omtime and
  // octime below are handed in by the caller.
  row.atime = row.mtime = row.ctime = stamp->millis;
  row.size = size;
  row.store_id = std::move(store_id);
  row.name = std::move(name);
  row.media_type = std::move(media_type);
  row.oatime = oatime;
  row.omtime = omtime;
  row.octime = octime;
  row.src = "";
  return row;
}

Result<FileInfo> new_dir(const model::CreateDirectoryPayload& payload, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileInfo row;
  row.id = std::move(stamp->id);
  row.pid = payload.pid;
  row.file_type = 0;
  row.flags = payload.is_encrypt ? FILE_FLAG_ENCRYPTED : std::int16_t{0};
  row.mode = 0;
  row.status = 0;
  // A folder made here has no earlier times to carry over, so all six fields get the one stamp.
  row.atime = row.mtime = row.ctime = row.oatime = row.omtime = row.octime = stamp->millis;
  row.size = 0;
  // A folder has no object in a store; its object_key and media_type are left unset as well.
  row.store_id = "0";
  row.name = Bytes(payload.name.begin(), payload.name.end());
  row.src = "";
  return row;
}

std::string name_string(const FileInfo& row) { return utf8_field_or_empty(row.name); }

Result<std::string> try_name_string(const FileInfo& row) { return utf8_field(row.name, "name"); }

void sort_by_name(std::vector<FileIdName>& entries, bool descending) {
  // Equal names keep their incoming order in both directions, so descending is not the exact
  // reverse of ascending. The comparison swaps its operands instead of negating, because a sort
  // needs equal elements to compare false both ways.
  if (descending) {
    std::ranges::stable_sort(entries, [](const FileIdName& a, const FileIdName& b) { return b.name < a.name; });
  } else {
    std::ranges::stable_sort(entries, [](const FileIdName& a, const FileIdName& b) { return a.name < b.name; });
  }
}

Result<std::optional<FileInfo>> FileInfoTable::select_by_pid_name(db::Executor& ex, std::string_view pid,
                                                                   ByteView name) {
  // The column cipher seals the byte-list arguments of lookups as it seals those of writes, so the
  // name meets its stored form.
  return select_optional<FileInfo>(ex, "select * from file_info where pid = ? and name = ? limit 1",
                                   {db::DbValue(pid), serial::bytes_to_db(name)});
}

Result<std::vector<FileIdName>> FileInfoTable::select_id_name_by_pid(db::Executor& ex, std::string_view pid,
                                                                    std::int32_t begin_file_type,
                                                                    std::int32_t end_file_type) {
  std::string sql = "select id,name from file_info where status = 1 and pid=?";
  db::DbArray args{db::DbValue(pid)};
  // A bound of -1 is left out: 1 and -1 give every type from 1 upwards. Each argument is added
  // together with its placeholder, which keeps the two in step.
  if (begin_file_type != -1) {
    sql += " and file_type>=?";
    args.push_back(db::DbValue(begin_file_type));
  }
  if (end_file_type != -1) {
    sql += " and file_type<?";
    args.push_back(db::DbValue(end_file_type));
  }
  return select_rows<FileIdName>(ex, std::move(sql), std::move(args));
}

Result<std::vector<OpenedNameEntry>> FileInfoTable::select_opened_names(db::Executor& ex, std::string_view pid,
                                                                       FileTypeRange range) {
  auto rows = ex.query("select rowid,id," + std::string(opened_name::OPENED_NAME_SQL) +
                           " as name from file_info where pid = ? and status = 1 " + range_condition(range),
                       {db::DbValue(pid)});
  if (!rows) return db_error(rows.error());
  std::vector<OpenedNameEntry> entries;
  entries.reserve(rows->size());
  for (auto& row : *rows) {
    auto& cells = row.entries();
    // Each pointer is looked up only if the one before it was found, so the test of the last
    // covers all three. One unreadable row fails the whole read, since a listing with gaps would
    // pass for complete.
    const auto* rowid = cells.size() == 3 ? cells[0].second.get_if<std::int64_t>() : nullptr;
    auto* id = rowid ? cells[1].second.get_if<std::string>() : nullptr;
    auto* name = id ? cells[2].second.get_if<std::string>() : nullptr;
    if (!name) return AppError::db("an entry of the name order lacks its row id, id or name");
    entries.push_back({*rowid, std::move(*id), std::move(*name)});
  }
  return entries;
}

namespace {

// Rows of the name order statements: rowid, id, pid, file_type, status, mtime, size, opened name.
Result<std::vector<name_order::Row>> name_rows(db::Executor& ex, std::string sql, db::DbArray args) {
  auto rows = ex.query(std::move(sql), std::move(args));
  if (!rows) return db_error(rows.error());
  std::vector<name_order::Row> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    auto& cells = row.entries();
    const auto* rowid = cells.size() == 8 ? cells[0].second.get_if<std::int64_t>() : nullptr;
    auto* name = rowid ? cells[7].second.get_if<std::string>() : nullptr;
    if (!name) return AppError::db("an entry of the name order lacks its row id or name");
    name_order::Row r{.rowid = *rowid, .name = std::move(*name)};
    if (auto* id = cells[1].second.get_if<std::string>()) r.id = std::move(*id);
    if (auto* pid = cells[2].second.get_if<std::string>()) r.pid = std::move(*pid);
    if (const auto* type = cells[3].second.get_if<std::int64_t>()) r.file_type = *type;
    const auto* status = cells[4].second.get_if<std::int64_t>();
    // A null status counts as not finished.
    r.finished = status && *status == 1;
    if (const auto* mtime = cells[5].second.get_if<std::int64_t>()) r.mtime = *mtime;
    if (const auto* size = cells[6].second.get_if<std::int64_t>()) r.size = *size;
    out.push_back(std::move(r));
  }
  return out;
}

// The one value of an answer of one row and one column; none for any other shape.
const db::DbValue* only_value(const std::vector<db::Row>& rows) {
  if (rows.size() != 1 || rows.front().entries().size() != 1) return nullptr;
  return &rows.front().entries().front().second;
}

// The stored name as text, as opened_name would be handed it; "" for none.
constexpr std::string_view STORED_NAME_SQL = "coalesce(cast(name as text),'')";

// Ends in a space so that a where clause can be appended. The name expression is the one part that
// varies: opened by default, or the stored text.
std::string name_row_columns(std::string_view name = opened_name::OPENED_NAME_SQL) {
  return "select rowid,id,pid,file_type,status,mtime,size," + std::string(name) + " as name from file_info ";
}

}  // namespace

// Reads the rowids above `after` up to and including `until`, in rising order. To go on, the
// caller passes the last rowid it received: after 100 with limit 50, the next call starts from the
// fiftieth row's id, whatever gaps lie between.
Result<std::vector<name_order::Row>> FileInfoTable::select_finished_names_after(db::Executor& ex, std::int64_t after,
                                                                               std::int64_t until,
                                                                               std::int64_t limit) {
  // The name as the text opened_name would be handed: an expression has no declared type, so the
  // byte list is neither decoded nor opened on its way out.
  auto rows = name_rows(ex,
                        name_row_columns(STORED_NAME_SQL) +
                            "where rowid > ? and rowid <= ? and status = 1 order by rowid limit ?",
                        {db::DbValue(after), db::DbValue(until), db::DbValue(limit)});
  if (!rows) return rows;
  Bytes stored;
  for (name_order::Row& row : *rows) {
    // A name that is no byte list stays as read and is not marked as sealed. The buffer is shared
    // by all rows, so the bytes are copied out before the next round.
    if (!db::parse_byte_list_into(row.name, stored)) continue;
    row.name.assign(stored.begin(), stored.end());
    row.sealed = true;
  }
  return rows;
}

Result<std::vector<name_order::Row>> FileInfoTable::select_name_rows(db::Executor& ex,
                                                                     const std::vector<std::int64_t>& rowids) {
  // Bounded lists of values: SQLite takes a limited number of them per statement.
  constexpr std::size_t PER_STATEMENT = 500;
  std::vector<name_order::Row> out;
  // 1,200 rowids become statements of 500, 500 and 200; an empty list runs none. Rows come back in
  // no promised order and unknown rowids are simply absent, so callers must match by rowid, not by
  // position.
  for (std::size_t begin = 0; begin < rowids.size(); begin += PER_STATEMENT) {
    const std::size_t end = std::min(rowids.size(), begin + PER_STATEMENT);
    std::string sql = name_row_columns() + "where rowid in (";
    db::DbArray args;
    args.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      sql += i == begin ? "?" : ",?";
      args.push_back(db::DbValue(rowids[i]));
    }
    sql += ")";
    auto part = name_rows(ex, std::move(sql), std::move(args));
    if (!part) return part.error();
    std::move(part->begin(), part->end(), std::back_inserter(out));
  }
  return out;
}

// The inner limit ends the scan early: a folder of 10,000 entries with limit 500 gives 500. A
// result equal to the limit therefore means "at least that many".
Result<std::int64_t> FileInfoTable::count_in_folder_up_to(db::Executor& ex, std::string_view pid, std::int64_t limit) {
  auto rows = ex.query("select count(1) as count from (select 1 from file_info where pid = ? and status = 1 limit ?)",
                       {db::DbValue(pid), db::DbValue(limit)});
  if (!rows) return db_error(rows.error());
  const db::DbValue* count = only_value(*rows);
  const std::int64_t* n = count ? count->get_if<std::int64_t>() : nullptr;
  if (!n) return AppError::db("the count of a folder cannot be read");
  return *n;
}

// An unknown id gives an empty list, not an error.
Result<std::vector<std::int64_t>> FileInfoTable::select_rowids_by_id(db::Executor& ex, std::string_view id) {
  auto rows = ex.query("select rowid from file_info where id = ?", {db::DbValue(id)});
  if (!rows) return db_error(rows.error());
  std::vector<std::int64_t> rowids;
  for (const auto& row : *rows) {
    const auto& cells = row.entries();
    const std::int64_t* rowid = cells.size() == 1 ? cells.front().second.get_if<std::int64_t>() : nullptr;
    if (!rowid) return AppError::db("a row id of file_info cannot be read");
    rowids.push_back(*rowid);
  }
  return rowids;
}

Result<std::int64_t> FileInfoTable::top_rowid(db::Executor& ex) {
  // From the end of the table's tree, without reading it; null for an empty table.
  auto rows = ex.query("select max(rowid) as top from file_info", {});
  if (!rows) return db_error(rows.error());
  const db::DbValue* top = only_value(*rows);
  if (!top) return AppError::db("the highest row id of file_info cannot be read");
  // An empty table gives 0, one below the first rowid SQLite hands out by itself, so a walk up to
  // this value finds nothing.
  if (top->is_null()) return std::int64_t{0};
  const std::int64_t* n = top->get_if<std::int64_t>();
  if (!n) return AppError::db("the highest row id of file_info cannot be read");
  return *n;
}

Result<std::vector<FileInfo>> FileInfoTable::select_by_ids(db::Executor& ex, const std::vector<std::string_view>& ids) {
  // Nothing to look up, so no statement is run.
  if (ids.empty()) return std::vector<FileInfo>{};
  std::string sql = "select * from file_info where id in (";
  db::DbArray args;
  args.reserve(ids.size());
  // All ids go into one statement, so the list must stay within the number of values SQLite
  // accepts.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.push_back(db::DbValue(ids[i]));
  }
  sql += ")";
  return select_rows<FileInfo>(ex, std::move(sql), std::move(args));
}

Result<std::vector<FileInfo>> FileInfoTable::select_list(db::Executor& ex, std::string_view pid,
                                                         std::int16_t file_type, std::uint8_t order_type,
                                                         std::uint64_t limit, std::uint64_t offset) {
  // Leaves out status 2 alone, so unfinished entries are listed here, unlike in the paged
  // listings.
  std::string sql = "select * from file_info f where f.status<>2";
  db::DbArray args;
  // An empty pid means every folder.
  if (!pid.empty()) {
    sql += " and f.pid=?";
    args.push_back(db::DbValue(pid));
  }
  // 0 and negative types mean no filter, so this statement cannot ask for folders alone.
  if (file_type > 0) {
    sql += " and f.file_type=?";
    args.push_back(db::DbValue(static_cast<std::int32_t>(file_type)));
  }
  sql += ' ';
  if (order_type == 0) sql += " order by mtime desc";
  // A limit of 0 leaves the clause out; bound as a value, it would return no rows.
  if (limit > 0) {
    sql += " limit ?";
    args.push_back(count_value(limit));
  }
  if (offset > 0) {
    sql += " offset ?";
    args.push_back(count_value(offset));
  }
  return select_rows<FileInfo>(ex, std::move(sql), std::move(args));
}

Result<PagedResult<FileInfo>> FileInfoTable::select_page_by_pid(db::Executor& ex, const db::PageRequest& request,
                                                                std::string_view pid, const SqlTail& tail) {
  return select_page(ex, request, " where pid = ? and status=1 ", {db::DbValue(pid)}, tail);
}

Result<PagedResult<FileInfo>> FileInfoTable::select_page_recent(db::Executor& ex, const db::PageRequest& request,
                                                                const SqlTail& tail) {
  // Type 0 is excluded, which keeps folders out of the recent entries.
  return select_page(ex, request, " where file_type<>0 and status=1 ", {}, tail);
}

Result<PagedResult<FileInfo>> FileInfoTable::select_page_by_name(db::Executor& ex, const db::PageRequest& request,
                                                                 std::string_view key_word) {
  // opened_name opens the sealed names inside SQL, so matching, counting and paging are one statement
  // each. An empty key word matches every entry, also one without a name.
  std::string where = " where status=1 ";
  db::DbArray args;
  if (!key_word.empty()) {
    where += "and " + std::string(opened_name::OPENED_NAME_SQL) + " like ? ";
    // The pattern is the plain text of what the user looks for: bound, never shown in the log.
    args.push_back(db::redacted(db::DbValue("%" + std::string(key_word) + "%")));
  }
  return select_page(ex, request, where, std::move(args), SqlTail::page("", request));
}

Result<PagedResult<FileInfo>> FileInfoTable::select_page_favorites(db::Executor& ex,
                                                                   const db::PageRequest& request) {
  // Shared by both statements, so the total and the pages are taken from the same rows. The left
  // join also keeps a star whose file row is gone, and such a star takes up a place in both.
  constexpr std::string_view JOIN =
      "from file_star s left join file_info f on s.file_id=f.id order by s.ctime desc";
  db::Statement count_form{"select   count(1) as count " + std::string(JOIN), {}};
  // SQLite's "limit offset,size" form with both numbers written into the text. They are integers this
  // program computed (saturating, a page size that is not positive giving 0), never outside text.
  db::Statement row_form{"select   f.* " + std::string(JOIN) + " limit " + std::to_string(request.offset()) + "," +
                             std::to_string(request.limit()),
                         {}};
  return select_paged<FileInfo>(ex, request, std::move(count_form), std::move(row_form));
}

Result<std::uint64_t> FileInfoTable::update_name(db::Executor& ex, ByteView name, std::uint64_t mtime,
                                                 std::string_view id) {
  // The name is bound the same way as in select_by_pid_name, so that a later lookup meets the form
  // written here.
  return exec_rows(ex, {" update file_info set name=?,mtime=?  where id =? ",
                        {serial::bytes_to_db(name), db::DbValue(mtime), db::DbValue(id)}});
}

Result<std::uint64_t> FileInfoTable::update_place(db::Executor& ex, std::string_view id, std::string_view pid,
                                                  ByteView name, std::uint64_t mtime) {
  // Folder and name change in one statement, so no reader finds the entry in its new folder under
  // its old name.
  return exec_rows(ex, {"update file_info set pid=?,name=?,mtime=? where id=?",
                        {db::DbValue(pid), serial::bytes_to_db(name), db::DbValue(mtime), db::DbValue(id)}});
}

// Changes the database alone: the row passed in is const and keeps its old status and mtime.
Result<void> FileInfoTable::update_status(db::Executor& ex, const FileInfo& row, std::uint8_t status,
                                          const RowClock& clock) {
  auto now = now_millis(clock);
  if (!now) return now.error();
  // A row without id binds null, and in SQL "id = null" matches nothing. As the number of changed
  // rows is not looked at, that still counts as success.
  auto changed = exec_rows(ex, {"update file_info set status=?,mtime=? where id=?",
                                {db::DbValue(static_cast<std::uint32_t>(status)), db::DbValue(*now),
                                 row.id ? db::DbValue(*row.id) : db::DbValue{}}});
  if (!changed) return changed.error();
  return {};
}

Result<std::optional<QueryRownumResult>> FileInfoTable::query_rownum(db::Executor& ex, std::string_view pid,
                                                                     std::string_view file_id,
                                                                     std::uint8_t order_type, FileTypeRange range) {
  // The id is tested outside the numbering; inside it, the entry would be the only row left and be
  // number 1 every time. The pid is bound first because its placeholder comes first in the text.
  auto rows = select_rows<QueryRownumResult>(
      ex, "select rownum from ( " + rownum_inner("a.id", order_type, range) + " ) where id = ?",
      {db::DbValue(pid), db::DbValue(file_id)});
  if (!rows) return rows.error();
  // None when the entry is not among the numbered ones: in another folder, of a type outside the
  // range, or not finished.
  if (rows->empty()) return std::optional<QueryRownumResult>{};
  return std::optional<QueryRownumResult>(rows->front());
}

Result<std::uint64_t> FileInfoTable::count_rownum(db::Executor& ex, std::string_view pid, FileTypeRange range) {
  // The conditions are those of rownum_inner without the order, so the result is also the highest
  // rownum.
  auto rows = ex.query("select count(1) as count from file_info a where pid = ? and status = 1 " +
                           range_condition(range),
                       {db::DbValue(pid)});
  if (!rows) return db_error(rows.error());
  const db::DbValue* count = rows->empty() ? nullptr : rows->front().find("count");
  const std::int64_t* n = count ? count->get_if<std::int64_t>() : nullptr;
  // An absent or unreadable count gives 0, while a failed query is reported as an error above.
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

Result<std::vector<RowNumFileId>> FileInfoTable::query_file_ids_by_rownum(db::Executor& ex, std::string_view pid,
                                                                          std::uint8_t order_type,
                                                                          FileTypeRange range, std::int64_t lower,
                                                                          std::int64_t upper) {
  log::debug(LOG_TARGET, "query_file_ids_by_rownum_cond {}", range_condition(range));
  // Both ends are included: for the entry at position 4, the bounds 3 and 5 return it with its two
  // neighbours. Bounds past either end of the folder just give fewer rows.
  return select_rows<RowNumFileId>(
      ex, "select rownum,id from ( " + rownum_inner("a.*", order_type, range) + " ) where rownum >= ? and rownum <=?",
      {db::DbValue(pid), db::DbValue(lower), db::DbValue(upper)});
}

}  // namespace orvel_depot_lib::gfile
