// Full object keys: every object of the program lies below the user code of the base settings row.
//
// ObjectKeys keeps the user code once it has been read (a set-once cell: the first value stored stays,
// until forget_user_code). All methods may be called from any number of threads; no lock is held while
// the code is read from the catalog.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Reads the user code of the base settings row: nullopt when there is no row or the row has no code, Db
// when the read fails.
using UserCodeReader = std::function<Result<std::optional<std::string>>()>;

class ObjectKeys {
 public:
  explicit ObjectKeys(UserCodeReader reader) : reader_(std::move(reader)) {}

  // The user code: the cached one, or read now (SettingNotExistsError when there is none) and cached.
  Result<std::string> get_user_code() const;
  // The user code, "/" and `key`, joined with nothing else.
  Result<std::string> full_object_key(std::string key) const;
  // Drops the cached code, for when the base settings row it came from is deleted: keys of a new row must
  // never carry the old row's code.
  void forget_user_code();

 private:
  UserCodeReader reader_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> cell_;
};

}  // namespace orvel_depot_lib::gfile
