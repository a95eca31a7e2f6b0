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
                                                                                 const db::PageRequest& request) {
  // The row form names "id" twice (f.id, then the trash row's own in d.*); the later column wins in a
  // result row, which is the one the record wants.
  constexpr std::string_view JOIN =
      "from file_to_delete d left join file_info f on d.file_id=f.id order by d.ctime desc";
  db::Statement count_form{"select   count(1) as count " + std::string(JOIN), {}};
  db::Statement row_form{"select   f.id,f.name,f.file_type as f_type,d.* " + std::string(JOIN), {}};
  return select_paged<serial::FileToDeleteResult>(ex, request, std::move(count_form), std::move(row_form));
}

}  // namespace orvel_depot_lib::gfile
