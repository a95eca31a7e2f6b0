// DeletionJournal: the deletions for good that have begun and not ended, in a small file beside the
// catalog ("database/deletions.journal"), so that a deletion cut off by a kill is finished after the
// next unlock, and so that no entry whose content a deletion may already have taken is restored.
//
// A deletion writes, one text line each:
//   "begin <deletion> <root id>" or "begin <deletion> <root id> <trash id>"   when it starts;
//   "entries <deletion> <id> <id> …"   before it deletes any object of those entries (files and
//                                       folders), written through to the disk, so no object goes
//                                       before the line naming its file;
//   "end <deletion>"                    once its rows (and its trash row) are gone.
// Every line ends in '\n'; a last line without one (cut off by a kill) is not taken, and neither is a
// line of another form or with an id that is no plain id. The file is read a line at a time, so its
// size never decides the memory it takes. Deletions that run together (many trash entries at once)
// write their lines of one step in one write, and their "entries" lines under one sync. Once no
// deletion is open the file is emptied, so it stays a few lines long. It is this machine's working
// record only: nothing else reads it and the catalog's own files and their format are untouched by it.
// What it names is not trusted on its own: the resumer (permanent_delete.h) acts only on entries the
// catalog still holds in the trash.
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
  std::vector<std::string> entries;  // the files its "entries" lines named
};

// What a deletion is about when it begins: an entry with everything below it, and the trash row that
// goes once it is gone.
struct DeletionStart {
  std::string root_id;
  std::optional<std::string> trash_id;
};

// The files of one deletion whose content is about to go.
struct DeletionEntries {
  std::string deletion;
  std::vector<std::string> ids;
};

class DeletionJournal {
 public:
  // The journal at `path`, with what the file holds read in; an empty path keeps it in memory only (a
  // context without catalog folder).
  explicit DeletionJournal(std::string path);
  ~DeletionJournal();
  DeletionJournal(const DeletionJournal&) = delete;
  DeletionJournal& operator=(const DeletionJournal&) = delete;

  // Opens a deletion for each of `starts`; their ids in the same order. IOError, logged with its cause,
  // when they cannot be written or the clock reads before 1970: the deletions must then not begin.
  Result<std::vector<std::string>> begin(const std::vector<DeletionStart>& starts);
  // Records that the content of each deletion's ids is about to go, on the disk before it returns.
  // IOError, logged with its cause.
  Result<void> entries(const std::vector<DeletionEntries>& lines);
  // Closes the deletions. A close that cannot be written is logged only: the deletion then runs once
  // more after a later unlock and finds nothing left to do.
  void end(const std::vector<std::string>& deletions);
  // Closes every deletion of each of `root_ids`, once one of them has deleted it all: those that failed
  // part-way before have nothing left to do either.
  void finish(const std::vector<std::string>& root_ids);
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

  // Reads the deletions the file left open, a line at a time.
  void load();
  // Takes one complete line of the file.
  void take_line(const std::string& line);
  // Writes `lines` (each ending in '\n') in one write, synced to the disk when `durable`.
  Result<void> append(const std::string& lines, bool durable);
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
