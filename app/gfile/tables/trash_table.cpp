/*
 * Builds trash entries and reads or removes them, with both reads joining each entry to its file
 * by file_id. One read pages through the entries, newest first; the other walks those older than a
 * cutoff, oldest first, in batches, the caller passing a batch's last entry back as `after` to get
 * the next.
 */
#include "app/gfile/tables/trash_table.h"

namespace orvel_depot_lib::gfile {

Result<FileToDelete> new_file_to_delete(std::string file_id, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileToDelete row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.ctime = stamp->millis;
  return row;
}

Result<PagedResult<serial::FileToDeleteResult>> FileToDeleteTable::select_page_with_file(db::Executor& ex,
                                                                                 const db::PageRequest& request,
                                                                                 db::StatementFlags flags) {
  // The row form names "id" twice (f.id, then the trash row's own in d.*); the later column wins in a
  // result row, which is the one the record wants.
  constexpr std::string_view JOIN =
      "from file_to_delete d left join file_info f on d.file_id=f.id order by d.ctime desc";
  db::Statement count_form{"select   count(1) as count " + std::string(JOIN), {}};
  // The left join keeps entries whose file row is gone; their file columns come back null.
  db::Statement row_form{"select   f.id,f.name,f.file_type as f_type,d.* " + std::string(JOIN), {}};
  return select_paged<serial::FileToDeleteResult>(ex, request, std::move(count_form), std::move(row_form), flags);
}

Result<std::vector<ExpiredEntry>> FileToDeleteTable::select_expired(db::Executor& ex, std::uint64_t cutoff,
                                                                    const std::optional<FileToDelete>& after,
                                                                    std::uint32_t limit) {
  std::string sql =
      "select d.id as id,d.file_id as file_id,d.ctime as ctime,f.id as f_id,f.status as f_status "
      "from file_to_delete d left join file_info f on d.file_id=f.id where d.ctime<?";
  db::DbArray args{db::DbValue(cutoff)};
  // Resumes by position, not offset, so deleting earlier entries between batches skips none. After
  // (100, "b"), the rows (100, "c") and (120, "a") follow, but (100, "a") does not. The comparison
  // must match the order by below.
  if (after) {
    const std::uint64_t ctime = after->ctime.value_or(0);
    sql += " and (d.ctime>? or (d.ctime=? and d.id>?))";
    args.push_back(db::DbValue(ctime));
    args.push_back(db::DbValue(ctime));
    args.push_back(db::DbValue(after->id.value_or("")));
  }
  sql += " order by d.ctime asc, d.id asc limit ?";
  args.push_back(db::DbValue(limit));
  auto rows = ex.query(std::move(sql), std::move(args));
  if (!rows) return db_error(rows.error());
  std::vector<ExpiredEntry> out;
  out.reserve(rows->size());
  for (db::Row& row : *rows) {
    const db::DbValue* f_id = row.find("f_id");
    const db::DbValue* f_status = row.find("f_status");
    ExpiredEntry expired;
    // The join matches on f.id, so a null here means that no file row was found.
    expired.file_exists = f_id && !f_id->is_null();
    if (f_status && f_status->get_if<std::int64_t>()) {
      expired.file_status = static_cast<std::uint8_t>(*f_status->get_if<std::int64_t>());
    }
    // Only the entry's own columns go to the decoder; the two file columns were read above.
    db::Row entry_row;
    for (std::string_view column : {"id", "file_id", "ctime"}) {
      if (const db::DbValue* value = row.find(column)) entry_row.entries().emplace_back(db::DbValue(column), *value);
    }
    auto entry = decode_row<FileToDelete>(std::move(entry_row));
    if (!entry) return entry.error();
    expired.entry = std::move(*entry);
    out.push_back(std::move(expired));
  }
  return out;
}

Result<std::uint64_t> FileToDeleteTable::delete_by_ids(db::Executor& ex, const std::vector<std::string>& ids) {
  // An empty list ends here, before any SQL runs.
  if (ids.empty()) return std::uint64_t{0};
  std::string sql = "delete from file_to_delete where id in (";
  db::DbArray args;
  for (const std::string& id : ids) {
    // `args` is empty only for the first id, so three ids give "(?,?,?)".
    sql += args.empty() ? "?" : ",?";
    args.push_back(db::DbValue(id));
  }
  sql += ")";
  return exec_rows(ex, db::Statement{std::move(sql), std::move(args)});
}

}  // namespace orvel_depot_lib::gfile
