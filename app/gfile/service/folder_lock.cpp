/*
 * Hashes a folder id to one mutex of a fixed table, so equal ids always meet on the same lock.
 */
#include "app/gfile/service/folder_lock.h"

#include <array>
#include <functional>
#include <string_view>

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::size_t STRIPES = 64;

std::array<std::mutex, STRIPES>& stripes() {
  // Built on first use, which C++ makes thread-safe.
  static std::array<std::mutex, STRIPES> table;
  return table;
}

}  // namespace

std::unique_lock<std::mutex> lock_folder(std::string_view pid) {
  return std::unique_lock<std::mutex>(stripes()[std::hash<std::string_view>{}(pid) % STRIPES]);
}

}  // namespace orvel_depot_lib::gfile
