// DbError: the database layer's error, one message text (SQLite's own wording where SQLite failed).
//
// Plain value; safe to copy and move between threads.
#pragma once

#include <string>
#include <utility>

#include "core/expected.h"

namespace orvel_depot_lib::db {

struct DbError {
  std::string message;

  DbError() = default;
  explicit DbError(std::string text) : message(std::move(text)) {}
};

template <class T>
using DbResult = Expected<T, DbError>;

}  // namespace orvel_depot_lib::db
