// Command payloads and their validation rules.
//
// validate() runs every rule of a payload (a failing rule does not stop the others) and returns none
// when all pass, else the report of the failures. Lengths count code points unless a rule says bytes;
// every bound is inclusive. Plain value types; validation is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/validation_report.h"

namespace orvel_depot_lib::model {

// create_dir
struct CreateDirectoryPayload {
  std::string name;
  std::string pid;
  bool is_encrypt = false;
  std::string store_id;

  std::optional<ValidationReport> validate() const;
  // "CreateDirectoryPayload { name: \"…\", pid: \"…\", is_encrypt: false, store_id: \"…\" }"
  std::string debug_text() const;
};

// list_dir_by_pid and query_folders
struct ListDirPayload {
  std::string pid;
  std::uint8_t order_type = 0;
  std::int32_t page_no = 0;
  std::int32_t page_size = 0;

  std::optional<ValidationReport> validate() const;
  // "ListDirPayload { pid: \"…\", order_type: 0, page_no: 1, page_size: 10 }"
  std::string debug_text() const;
};

// rename_file
struct RenameFilePayload {
  std::string file_id;
  std::string name;

  std::optional<ValidationReport> validate() const;
};

// app_setup: every argument of the command; only name and password have rules.
struct SetupPayload {
  std::string name;
  std::string password;
  std::string lang;
  std::int32_t cache_size = 0;
  std::int32_t store_type = 0;
  std::string store_name;
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string bucket_name;
  std::string endpoint;
  std::string sync_url;
  std::string sync_access_key;
  std::string sync_secret_key;

  std::optional<ValidationReport> validate() const;
};

// add_store_info and modify_store_info (the id of modify_store_info is not part of it)
struct StoreInfoPayload {
  std::int32_t store_type = 0;
  std::string name;
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string bucket_name;
  std::string endpoint;

  std::optional<ValidationReport> validate() const;
};

// The largest secret key accepted, in bytes of UTF-8.
inline constexpr std::size_t SECRET_KEY_MAX_BYTES = 64;

}  // namespace orvel_depot_lib::model
