#include "app/gfile/object_storage/object_keys.h"

namespace orvel_depot_lib::gfile {

Result<std::string> ObjectKeys::get_user_code() const {
  {
    std::lock_guard lock(mutex_);
    if (cell_) return *cell_;
  }
  auto read = reader_();
  if (!read) return read.error();
  if (!*read) return AppError(AppErrorKind::SettingNotExistsError);
  std::lock_guard lock(mutex_);
  // Another caller may have stored a code meanwhile; it stays, and this caller returns what it read.
  if (!cell_) cell_ = **read;
  return std::move(**read);
}

Result<std::string> ObjectKeys::full_object_key(std::string key) const {
  auto code = get_user_code();
  if (!code) return code.error();
  return *code + "/" + key;
}

void ObjectKeys::forget_user_code() {
  std::lock_guard lock(mutex_);
  cell_.reset();
}

}  // namespace orvel_depot_lib::gfile
