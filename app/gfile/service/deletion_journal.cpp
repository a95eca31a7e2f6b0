/*
 * Keeps a map of open deletions in step with an append-only text log. The constructor replays the
 * log into the map; after that, begin and entries write their lines first and change the map only
 * when the write succeeded, while end and finish change the map first, because close looks at what
 * is left to choose between emptying the log and adding "end" lines. One mutex covers the map, the
 * descriptor and the file together: the public methods take it, and the private helpers expect it
 * held, except while the constructor loads.
 */
#include "app/gfile/service/deletion_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "app/gfile/tables/row_clock.h"
#include "core/model/validate_rule.h"
#include "core/ulid.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::service";

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

bool all_plain(const std::vector<std::string>& words, std::size_t from) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!validate_rule::is_path_id(words[i])) return false;
  }
  return true;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

DeletionJournal::DeletionJournal(std::string path) : path_(std::move(path)) { load(); }

DeletionJournal::~DeletionJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void DeletionJournal::load() {
  if (path_.empty()) return;
  std::ifstream in(path_, std::ios::binary);
  // A file that cannot be opened, as on a first run, counts as one with nothing left open.
  if (!in) return;
  for (std::string line; std::getline(in, line);) {
    // A line the end of the file cut off before its '\n' was never written whole.
    if (in.eof()) break;
    take_line(line);
  }
}

void DeletionJournal::take_line(const std::string& line) {
  const auto words = words_of(line);
  // Two words are the least any form has, and this check keeps words[1] and begin() + 2 below
  // within range. The keyword itself is skipped by the id test.
  if (words.size() < 2 || !all_plain(words, 1)) return;
  const std::string& kind = words[0];
  const std::string& deletion = words[1];
  if (kind == "begin" && (words.size() == 3 || words.size() == 4)) {
    Record& record = open_[deletion];
    record.root_id = words[2];
    if (words.size() == 4) record.trash_id = words[3];
    // Only replayed records get this mark; those that begin() adds keep false, so a running
    // deletion is not handed out for resuming.
    record.to_resume = true;
  } else if (kind == "entries") {
    auto it = open_.find(deletion);
    // Ids for a deletion with no open "begin" are dropped, as there is no root to resume from.
    // Repeated lines for one deletion merge into its set.
    if (it != open_.end()) it->second.entries.insert(words.begin() + 2, words.end());
  } else if (kind == "end" && words.size() == 2) {
    open_.erase(deletion);
  }
}

Result<void> DeletionJournal::append(const std::string& lines, bool durable) {
  // Without a path, success is reported with nothing written, so callers go on to update the map.
  if (path_.empty()) return {};
  if (fd_ < 0) {
    // O_APPEND puts each write at the current end of the file, so after truncate() the next line
    // starts at offset 0 rather than at the old position behind a gap of zero bytes.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return AppError::io("open the deletion journal " + path_ + ": " + errno_text());
  }
  std::size_t written = 0;
  // A write may take only part: of 100 bytes with 60 taken, the next round sends the remaining 40.
  // A result of 0 is an error, so the loop cannot spin.
  while (written < lines.size()) {
    const ssize_t n = ::write(fd_, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AppError::io("write the deletion journal " + path_ + ": " + errno_text());
    written += static_cast<std::size_t>(n);
  }
  if (durable && ::fdatasync(fd_) != 0) return AppError::io("sync the deletion journal " + path_ + ": " + errno_text());
  return {};
}

Result<std::vector<std::string>> DeletionJournal::begin(const std::vector<DeletionStart>& starts) {
  if (starts.empty()) return std::vector<std::string>();
  auto now = now_millis();
  if (!now) return now.error();
  std::vector<std::string> ids = new_ulids(*now, starts.size());
  std::string lines;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const DeletionStart& start = starts[i];
    // Gives three words, or four with a trash id, the two lengths take_line accepts.
    lines += "begin " + ids[i] + " " + start.root_id + (start.trash_id ? " " + *start.trash_id : "") + "\n";
  }
  // Held across both the write and the map update: otherwise another thread's close could find the
  // map empty in between and truncate the lines just written.
  std::lock_guard lock(mutex_);
  // Not synced: a kill leaves the lines in the system's cache, and the synced "entries" line of a batch
  // comes before any of its objects goes.
  if (auto written = append(lines, false); !written) {
    log::error(TARGET, "begin deletions in the journal error {}", written.error().debug());
    return written.error();
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Record& record = open_[ids[i]];
    record.root_id = starts[i].root_id;
    record.trash_id = starts[i].trash_id;
  }
  return ids;
}

Result<void> DeletionJournal::entries(const std::vector<DeletionEntries>& lines) {
  std::string text;
  for (const DeletionEntries& line : lines) {
    if (line.ids.empty()) continue;
    text += "entries " + line.deletion;
    for (const std::string& id : line.ids) text += " " + id;
    text += "\n";
  }
  if (text.empty()) return {};
  std::lock_guard lock(mutex_);
  if (auto written = append(text, true); !written) {
    log::error(TARGET, "record deletion entries in the journal error {}", written.error().debug());
    return written.error();
  }
  // Each deletion must be an id from begin() that has not ended, since indexing with an unknown
  // one would create a record without a root.
  for (const DeletionEntries& line : lines) open_[line.deletion].entries.insert(line.ids.begin(), line.ids.end());
  return {};
}

void DeletionJournal::end(const std::vector<std::string>& deletions) {
  if (deletions.empty()) return;
  std::lock_guard lock(mutex_);
  for (const std::string& deletion : deletions) open_.erase(deletion);
  close(deletions);
}

void DeletionJournal::finish(const std::vector<std::string>& root_ids) {
  if (root_ids.empty()) return;
  const std::unordered_set<std::string_view> roots(root_ids.begin(), root_ids.end());
  std::lock_guard lock(mutex_);
  std::vector<std::string> closed;
  for (auto it = open_.begin(); it != open_.end();) {
    if (roots.contains(it->second.root_id)) {
      // The id is copied before the erase destroys the node that holds it.
      closed.push_back(it->first);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  if (!closed.empty()) close(closed);
}

void DeletionJournal::close(const std::vector<std::string>& ids) {
  // Once nothing is open every line written so far is spent, and the file is emptied instead.
  if (open_.empty() && truncate()) return;
  // Reached when other deletions are still open or the file could not be emptied; on the next load
  // these lines cancel the matching "begin" lines.
  std::string lines;
  std::string names;
  for (const std::string& deletion : ids) {
    lines += "end " + deletion + "\n";
    names += (names.empty() ? "" : " ") + deletion;
  }
  if (auto written = append(lines, false); !written) {
    log::error(TARGET, "close deletion {} in the journal error {}", names, written.error().debug());
  }
}

bool DeletionJournal::truncate() {
  if (path_.empty()) return true;
  // The open descriptor is used when there is one. Otherwise the file may still hold lines from an
  // earlier run and is resized by path; a file that does not exist counts as emptied.
  if (fd_ >= 0) return ::ftruncate(fd_, 0) == 0;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return !ec;
  std::filesystem::resize_file(path_, 0, ec);
  return !ec;
}

bool DeletionJournal::pending(const std::string& file_id) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, record] : open_) {
    if (record.root_id == file_id || record.entries.contains(file_id)) return true;
  }
  return false;
}

std::vector<OpenDeletion> DeletionJournal::take_left_open() {
  std::lock_guard lock(mutex_);
  std::vector<OpenDeletion> out;
  for (auto& [id, record] : open_) {
    if (!record.to_resume) continue;
    // Only the mark is cleared. The record stays open, so pending() still reports its files until
    // end() or finish() removes it.
    record.to_resume = false;
    out.push_back({.id = id,
                   .root_id = record.root_id,
                   .trash_id = record.trash_id,
                   .entries = std::vector<std::string>(record.entries.begin(), record.entries.end())});
  }
  return out;
}

DeletionJournal& deletion_journal(const AppContext& ctx) {
  static std::mutex* mutex = new std::mutex();
  // Never destroyed: deletions on pool threads may outlive statics.
  static auto* journals = new std::unordered_map<std::string, std::unique_ptr<DeletionJournal>>();
  const std::string* data_dir = ctx.data_dir.get();
  const std::string path =
      data_dir == nullptr ? std::string() : (std::filesystem::path(*data_dir) / "database" / "deletions.journal").string();
  // Lookup and construction share the lock so that a path gets a single journal; two on one file
  // would each empty it by their own map alone. The reference stays valid when the table grows,
  // because the table holds pointers.
  std::lock_guard lock(*mutex);
  auto& journal = (*journals)[path];
  if (!journal) journal = std::make_unique<DeletionJournal>(path);
  return *journal;
}

}  // namespace orvel_depot_lib::gfile
