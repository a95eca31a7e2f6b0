/*
 * Climbs the catalog's parent links one row at a time, from an entry towards the root, gathering
 * ids or names nearest first into the caller's vector. The move check compares such id chains to
 * refuse a destination that is the moved entry itself or lies beneath it. Both climbs remember the
 * ids they have met, so parent links that form a loop end the walk instead of running forever.
 */
#include "app/gfile/service/parent_walk.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "app/gfile/tables/file_info_table.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

std::string join_chain(const std::vector<std::string>& chain) {
  std::string out;
  for (const std::string& id : chain) {
    if (!out.empty()) out += '/';
    out += id;
  }
  return out;
}

// The chain of `id`: the id itself, then its ancestors.
Result<std::vector<std::string>> chain_of(db::Executor& ex, std::string_view id) {
  std::vector<std::string> chain{std::string(id)};
  // The root's chain is just itself, so no row is looked up for it.
  if (id != ROOT_FOLDER_ID) {
    if (auto walked = get_parent_ids(ex, id, chain); !walked) return walked.error();
  }
  return chain;
}

// True when `chain` ends with every element of `tail`, in order. Whole ids are compared, so an id
// that merely ends like another never matches.
bool ends_with(const std::vector<std::string>& chain, const std::vector<std::string>& tail) {
  // The size test must come first, since the three-iterator std::equal would otherwise read past
  // the start of a shorter chain.
  return tail.size() <= chain.size() && std::equal(tail.rbegin(), tail.rend(), chain.rbegin());
}

}  // namespace

Result<void> get_parent_ids(db::Executor& ex, std::string_view id, std::vector<std::string>& parent_ids) {
  // Ids already in the vector count as met, so a caller's earlier contents can also end the walk.
  std::unordered_set<std::string> met(parent_ids.begin(), parent_ids.end());
  met.emplace(id);
  std::string current(id);
  for (;;) {
    auto row = FileInfoTable::select_by_id(ex, current);
    if (!row) return row.error();
    // A missing row or parent ends the walk as a success, leaving a chain that does not reach the
    // root.
    if (!*row || !(*row)->pid) return {};
    std::string pid = *(*row)->pid;
    parent_ids.push_back(pid);
    // The id was appended before this test, so a full chain ends with the root's id, and a loop of
    // a and b started with [a] gives a, b, a.
    if (pid == ROOT_FOLDER_ID || !met.insert(pid).second) return {};
    current = std::move(pid);
  }
}

Result<void> get_parent_names(db::Executor& ex, std::string_view id, std::vector<std::string>& names) {
  return get_local_path_names(ex, id, names, SIZE_MAX);
}

Result<void> get_local_path_names(db::Executor& ex, std::string_view id, std::vector<std::string>& names,
                                  std::size_t max_path_bytes) {
  std::unordered_set<std::string> met;
  std::size_t path_bytes = 0;
  std::string current(id);
  // A second visit to an id ends the loop, and the names gathered so far are returned as a
  // success.
  while (met.insert(current).second) {
    auto row = FileInfoTable::select_by_id(ex, current);
    if (!row) return row.error();
    if (!*row) return {};
    auto name = try_name_string(**row);
    if (!name) return name.error();
    // An empty name still becomes a component of one byte.
    path_bytes += std::max<std::size_t>(name->size(), 1) + 1;
    // With a limit of 10, "a.txt" counts 5 + 1 = 6 and is kept; its parent "docs" brings the total
    // to 11 and fails, with "a.txt" still in the vector.
    if (path_bytes > max_path_bytes) return AppError(AppErrorKind::InvalidParameter);
    names.push_back(std::move(*name));
    if (!(*row)->pid || *(*row)->pid == ROOT_FOLDER_ID) return {};
    current = *(*row)->pid;
  }
  return {};
}

Result<void> check_move_dest(db::Executor& ex, const std::vector<std::string>& file_ids, std::string_view to_file_id) {
  if (to_file_id != ROOT_FOLDER_ID) {
    auto dest = FileInfoTable::select_by_id(ex, to_file_id);
    if (!dest) return dest.error();
    if (!*dest) return AppError(AppErrorKind::FileNotExists);
    // A row without a type becomes -1 and is refused; only type 0 can be a destination.
    if ((*dest)->file_type.value_or(-1) != 0) return AppError(AppErrorKind::FileCopyDestFileInvalid);
  }
  auto dest_chain = chain_of(ex, to_file_id);
  if (!dest_chain) return dest_chain.error();
  log::debug(SERVICE_LOG_TARGET, "dest_parent_ids_str {}", join_chain(*dest_chain));
  for (const std::string& id : file_ids) {
    if (id == to_file_id) return AppError(AppErrorKind::FileCopyDestFileInvalid);
    auto chain = chain_of(ex, id);
    if (!chain) return chain.error();
    log::debug(SERVICE_LOG_TARGET, "parent_ids_str {}", join_chain(*chain));
    // With b in a at the root, moving b into its child c compares c, b, a, 0 with b, a, 0 and is
    // refused; moving it into d beside it compares d, a, 0 and passes.
    if (ends_with(*dest_chain, *chain)) return AppError(AppErrorKind::FileCopyDestFileInvalid);
  }
  return {};
}

}  // namespace orvel_depot_lib::gfile
