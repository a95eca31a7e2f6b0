/*
 * Converts catalog rows and trash entries into the records sent to the interface. A missing
 * required column refuses the whole row, while unreadable name bytes only cost the item its name.
 */
#include "app/gfile/records.h"

#include "core/utf8.h"

namespace orvel_depot_lib::gfile {

std::string name_text(const Bytes& name) {
  const std::string_view text = as_text(name);
  // The view borrows the bytes of `name`, so the result is an own copy; the caller below passes a
  // temporary that dies with its expression.
  return utf8::is_valid(text) ? std::string(text) : std::string();
}

std::optional<FileItemResult> FileItemResult::from(const serial::FileInfo& row) {
  // The name is not required here, so a row without one is still listed, under "". The
  // dereferences of file_type and size below rely on this check.
  if (!row.id || !row.pid || !row.file_type || !row.size || !row.store_id) return std::nullopt;
  // A size below zero can only come from a damaged or foreign row; it is shown as 0, never wrapped.
  const std::uint64_t size = *row.size < 0 ? 0 : static_cast<std::uint64_t>(*row.size);
  return FileItemResult{.id = row.id,
                        .pid = row.pid,
                        .name = name_text(row.name.value_or(Bytes{})),
                        .is_file = *row.file_type != 0,
                        .f_type = row.file_type,
                        .flags = row.flags,
                        .mode = row.mode,
                        .atime = row.atime,
                        .mtime = row.mtime,
                        .ctime = row.ctime,
                        .size = size,
                        .store_id = row.store_id,
                        .media_type = row.media_type,
                        .meta = std::nullopt,
                        .is_local_exists = false};
}

std::optional<FileToDeleteResult> FileToDeleteResult::from(const serial::FileToDeleteResult& entry) {
  // Unlike a catalog row, a trash entry without a name is refused, which also makes the
  // dereference of the name below valid.
  if (!entry.id || !entry.file_id || !entry.name || !entry.f_type || !entry.ctime) return std::nullopt;
  return FileToDeleteResult{.id = entry.id,
                            .file_id = entry.file_id,
                            .name = name_text(*entry.name),
                            .f_type = entry.f_type,
                            .ctime = entry.ctime};
}

}  // namespace orvel_depot_lib::gfile
