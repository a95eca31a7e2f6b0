#include "app/gfile/download/fetch_leftovers.h"

#include <string>

#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;

// The chunk lock of temporary `name`: its final name ("<name>_<index>.enc" and the like) without the
// extension.
std::string lock_of(std::string_view name) {
  std::string_view final_name = name.substr(0, name.rfind(".tmp-"));
  const auto dot = final_name.rfind('.');
  if (dot != std::string_view::npos) final_name = final_name.substr(0, dot);
  return std::string(final_name);
}

bool is_plain(const fs::directory_entry& entry, fs::file_type type) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == type && !ec;
}

// Removes the temporaries in `folder` whose chunk lock is free, each while holding that lock, so that
// no fetch can begin writing the chunk meanwhile.
void remove_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!has_temporary_form(name) || !is_plain(*it, fs::file_type::regular)) continue;
    const auto guard = chunk_locks().try_acquire(lock_of(name));
    if (guard) remove_quietly(it->path());
  }
}

}  // namespace

void remove_fetch_leftovers(const AppContext& ctx, std::string_view file_id) {
  if (auto folder = chunk_folder(ctx, file_id)) remove_in(*folder);
}

void remove_all_fetch_leftovers(const fs::path& download_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(download_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_plain(*it, fs::file_type::directory)) remove_in(it->path());
  }
}

}  // namespace orvel_depot_lib::gfile
