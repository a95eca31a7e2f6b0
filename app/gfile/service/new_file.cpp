/*
 * Turns a local path into catalog rows in stages: the file's size, times and name are gathered
 * first, then the destination's store, then both rows are built in memory, and write_new_entry
 * comes last. The meta row is made after the info row because it takes that row's id. Each stage
 * returns its error at once, so a failure in an earlier one means write_new_entry is not reached.
 */
#include "app/gfile/service/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/gfile/file_kind.h"
#include "app/gfile/service/parent_walk.h"
#include "core/random.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::size_t NONCE_BYTES = 19;

struct LocalFacts {
  std::int64_t size = 0;
  std::uint64_t oatime = 0, omtime = 0, octime = 0;
};

// Whole milliseconds since the epoch; a time before it (no unsigned value) as 0.
std::uint64_t millis_of(std::int64_t seconds, std::uint32_t nanos) {
  if (seconds < 0) return 0;
  // Nanoseconds are cut, not rounded: 12 s and 345,999,999 ns give 12,345.
  return static_cast<std::uint64_t>(seconds) * 1000 + nanos / 1'000'000;
}

// Size and times of the file a path leads to, links followed. A file system that keeps no creation
// time gives the modification time in its place.
Result<LocalFacts> local_facts(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return AppError::io("cannot read the metadata of the file");
  }
  LocalFacts facts;
  facts.size = static_cast<std::int64_t>(st.stx_size);
  facts.oatime = millis_of(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
  facts.omtime = millis_of(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  // Asking for the creation time does not guarantee it; the mask that comes back tells whether the
  // field was filled, so it is tested before stx_btime is used.
  facts.octime = (st.stx_mask & STATX_BTIME) ? millis_of(st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : facts.omtime;
  return facts;
}

std::string ascii_lower(std::string text) {
  // The unsigned char parameter matters: a UTF-8 byte above 127 passed as a negative char would be
  // undefined behaviour in tolower.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string file_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  // "a.tar.gz" gives "gz", and "name." gives "" because a substr starting exactly at the end is
  // empty rather than out of range.
  return std::string(file_name.substr(dot + 1));
}

Result<NewFileRows> create_file_info(AppContext& ctx, std::string_view file_path, std::string_view to_folder_id,
                                     const NewFileCompanions& companions) {
  const log::Span span(SERVICE_LOG_TARGET, "create_file_info",
                       {{"file_path", log::redacted(file_path)}, {"to_folder_id", to_folder_id}});
  const std::string path(file_path);
  auto facts = local_facts(path);
  if (!facts) return facts.error();
  const std::string name = std::filesystem::path(path).filename().string();
  // A path ending in a slash has an empty final name, and "." or ".." names a directory by
  // position, so none of them can become an entry name.
  if (name.empty() || name == "." || name == "..") return AppError(AppErrorKind::InvalidParameter);
  const std::string extension = file_extension(name);

  auto store = get_current_store(ctx, to_folder_id, "");
  if (!store) return store.error();
  log::debug(SERVICE_LOG_TARGET, "store_id {}", *store);

  // Only the type lookup sees the lower-case form; for "PHOTO.JPG" it gets "jpg" while the row is
  // given "JPG" as written.
  const std::int16_t file_type = stored_file_type(file_type_of(ascii_lower(extension)));
  auto info = new_file_info(std::string(to_folder_id), file_type, true, facts->oatime, facts->omtime, facts->octime,
                            facts->size, std::move(*store), Bytes(name.begin(), name.end()), extension);
  if (!info) return info.error();
  auto nonce = random_hex(NONCE_BYTES);
  if (!nonce) return AppError::io("the system random generator cannot be used");
  auto meta = new_file_meta(*info->id, std::move(*nonce), as_bytes(file_path));
  if (!meta) return meta.error();

  auto written = write_new_entry(ctx, *info, 0, [&](db::Executor& tx, const FileInfo& entry) -> Result<void> {
    if (auto inserted = FileMetaTable::insert(tx, *meta); !inserted) return inserted.error();
    // Companions run only after the meta row is in, and their error becomes the callback's result.
    // The test is needed because the default is an empty function, and calling one throws.
    if (companions) return companions(tx, entry, *meta);
    return {};
  });
  if (!written) return written.error();
  return NewFileRows{std::move(*info), std::move(*meta)};
}

}  // namespace orvel_depot_lib::gfile
