// The playlist table: one Playlist row per entry of the play list (a file may stand on it twice), its
// constructor and its statements. Synchronised: pushed by mtime and applied from the sync server.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"

namespace orvel_depot_lib::gfile {

using serial::Playlist;

// A new play list entry of file `file_id`.
inline Result<Playlist> new_playlist(std::string file_id, const RowClock& clock = system_row_clock()) {
  return new_file_ref_row<Playlist>(std::move(file_id), clock);
}

struct PlaylistSpec {
  static constexpr std::string_view NAME = "playlist";
  static constexpr ByIdLimit BY_ID = ByIdLimit::One;
};

class PlaylistTable : public SyncedTable<Playlist, PlaylistSpec> {
 public:

  // Every entry, newest first ("select * from playlist  order by ctime desc").
  static Result<std::vector<Playlist>> select_all(db::Executor& ex) {
    return select_all_with(ex, "  order by ctime desc");
  }
  // Empties the play list.
  static Result<void> delete_all(db::Executor& ex) {
    auto deleted = exec_rows(ex, {"delete from playlist", {}});
    if (!deleted) return deleted.error();
    return {};
  }
};

}  // namespace orvel_depot_lib::gfile
