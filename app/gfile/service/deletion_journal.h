// DeletionJournal: the deletions for good that have begun and not ended, in a small file beside the
// catalog ("database/deletions.journal"), so that a deletion cut off by a kill is finished after the
// next unlock, and so that no entry whose content a deletion may already have taken is restored.
//
// A deletion writes, one text line each:
//   "begin <deletion> <root id>" or "begin <deletion> <root id> <trash id>"   when it starts;
//   "entries <deletion> <id> <id> …"   before it deletes any object of those files, written through to
//                                       the disk, so no object goes before the line naming its file;
//   "end <deletion>"                    once its rows (and its trash row) are gone.
// Every line ends in '\n'; a last line without one (cut off by a kill) is not taken, and neither is a
// line of another form or with an id that is no plain id. Once no deletion is open the file is emptied,
// so it stays a few lines long. It is this machine's working record only: nothing else reads it and
// the catalog's own files and their format are untouched by it.
//
// Thread-safe: one journal per catalog folder, shared by every deletion of the process.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// A deletion that an earlier run of the program began and did not end.
struct OpenDeletion {
  std::string id;
  std::string root_id;
  std::optional<std::string> trash_id;
};

class DeletionJournal {
 public:
  // The journal at `path`, with what the file holds read in; an empty path keeps it in memory only (a
  // context without catalog folder).
  explicit DeletionJournal(std::string path);
  ~DeletionJournal();
  DeletionJournal(const DeletionJournal&) = delete;
  DeletionJournal& operator=(const DeletionJournal&) = delete;

  // Opens a deletion of `root_id` (and of trash row `trash_id`); its id. IOError when it cannot be
  // written or the clock reads before 1970: the deletion must then not begin.
  Result<std::string> begin(const std::string& root_id, const std::optional<std::string>& trash_id);
  // Records that the content of `ids` is about to go, on the disk before it returns. IOError.
  Result<void> entries(const std::string& deletion, const std::vector<std::string>& ids);
  // Closes the deletion. A close that cannot be written is logged only: the deletion then runs once
  // more after a later unlock and finds nothing left to do.
  void end(const std::string& deletion);
  // Closes every deletion of `root_id`, once one of them has deleted it all: those that failed
  // part-way before have nothing left to do either.
  void finish(const std::string& root_id);
  // Whether an open deletion names `file_id`, as its root or among its entries.
  bool pending(const std::string& file_id);
  // The deletions an earlier run left open, each handed out once.
  std::vector<OpenDeletion> take_left_open();

 private:
  struct Record {
    std::string root_id;
    std::optional<std::string> trash_id;
    std::set<std::string> entries;
    bool to_resume = false;  // begun by an earlier run, not yet handed to a resumer
  };

  // Reads the deletions the file left open.
  void load();
  Result<void> append(const std::string& line, bool durable);
  // Closes the deletions of `ids`, which are no longer open in memory: empties the file when nothing is
  // open any more, else writes their "end" lines.
  void close(const std::vector<std::string>& ids);
  // Empties the file; false when that failed.
  bool truncate();

  const std::string path_;
  std::mutex mutex_;
  int fd_ = -1;  // opened for appending on the first write
  std::map<std::string, Record> open_;
};

// The journal of `ctx`'s catalog folder; made on first use and kept for the life of the process.
DeletionJournal& deletion_journal(const AppContext& ctx);

}  // namespace orvel_depot_lib::gfile
