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

#include "app/gfile/tables/row_clock.h"
#include "core/model/validate_rule.h"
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
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::size_t at = 0;
  for (std::size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    const auto words = words_of(all.substr(at, end - at));
    if (words.size() < 2 || !all_plain(words, 1)) continue;
    const std::string& kind = words[0];
    const std::string& deletion = words[1];
    if (kind == "begin" && (words.size() == 3 || words.size() == 4)) {
      Record& record = open_[deletion];
      record.root_id = words[2];
      if (words.size() == 4) record.trash_id = words[3];
      record.to_resume = true;
    } else if (kind == "entries") {
      auto it = open_.find(deletion);
      if (it != open_.end()) it->second.entries.insert(words.begin() + 2, words.end());
    } else if (kind == "end" && words.size() == 2) {
      open_.erase(deletion);
    }
  }
}

Result<void> DeletionJournal::append(const std::string& line, bool durable) {
  if (path_.empty()) return {};
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return AppError::io("open the deletion journal: " + errno_text());
  }
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AppError::io("write the deletion journal: " + errno_text());
    written += static_cast<std::size_t>(n);
  }
  if (durable && ::fdatasync(fd_) != 0) return AppError::io("sync the deletion journal: " + errno_text());
  return {};
}

Result<std::string> DeletionJournal::begin(const std::string& root_id, const std::optional<std::string>& trash_id) {
  auto stamp = new_row_stamp();
  if (!stamp) return stamp.error();
  const std::string deletion = std::move(stamp->id);
  std::lock_guard lock(mutex_);
  // Not synced: a kill leaves the line in the system's cache, and the synced "entries" line of a batch
  // comes before any of its objects goes.
  if (auto written = append("begin " + deletion + " " + root_id + (trash_id ? " " + *trash_id : ""), false);
      !written) {
    return written.error();
  }
  Record& record = open_[deletion];
  record.root_id = root_id;
  record.trash_id = trash_id;
  return deletion;
}

Result<void> DeletionJournal::entries(const std::string& deletion, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string line = "entries " + deletion;
  for (const std::string& id : ids) line += " " + id;
  std::lock_guard lock(mutex_);
  if (auto written = append(line, true); !written) return written.error();
  open_[deletion].entries.insert(ids.begin(), ids.end());
  return {};
}

void DeletionJournal::end(const std::string& deletion) {
  std::lock_guard lock(mutex_);
  open_.erase(deletion);
  close({deletion});
}

void DeletionJournal::finish(const std::string& root_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> closed;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.root_id == root_id) {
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
  for (const std::string& deletion : ids) {
    if (auto written = append("end " + deletion, false); !written) {
      log::error(TARGET, "close deletion {} in the journal error {}", deletion, written.error().debug());
    }
  }
}

bool DeletionJournal::truncate() {
  if (path_.empty()) return true;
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
    record.to_resume = false;
    out.push_back({.id = id, .root_id = record.root_id, .trash_id = record.trash_id});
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
  std::lock_guard lock(*mutex);
  auto& journal = (*journals)[path];
  if (!journal) journal = std::make_unique<DeletionJournal>(path);
  return *journal;
}

}  // namespace orvel_depot_lib::gfile
