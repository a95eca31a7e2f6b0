// ResponseResult: the result envelope every interface command answers with, {code, msg, data}, and
// the same envelope as a sync server answers it, with the sync reply data.
//
// Invariants of every envelope built here: code is "SUCCESS" (msg absent, data present) or "FAIL"
// (msg present, data absent). The writer gives one compact JSON object with the keys code, msg, data
// always written (absent as null); texts escaped as append_json_string says, invalid UTF-8 written as
// U+FFFD, so writing never fails. Also IdResult and PagedResult<T>, two data forms several commands
// share. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/serial/json_tree.h"
#include "app/serial/sync_messages.h"
#include "core/bytes.h"
#include "core/expected.h"
#include "core/model/validation_report.h"

namespace orvel_depot_lib {

inline constexpr std::string_view CODE_SUCCESS = "SUCCESS";
inline constexpr std::string_view CODE_FAIL = "FAIL";

struct ResponseResult : serial::RowBase<ResponseResult> {
  std::optional<std::string> code;
  std::optional<std::string> msg;
  std::optional<nlohmann::ordered_json> data;  // the command's data as its JSON form

  // {SUCCESS, -, value}; the value in its JSON form (rows and records through their field tables).
  template <class T>
  static ResponseResult success(const T& value) {
    return {.code = std::string(CODE_SUCCESS), .data = serial::to_json_value(value)};
  }
  // A command's outcome: its value as success, its error's message key as failure.
  template <class T>
  static ResponseResult from_result(const Result<T>& result) {
    return result ? success(*result) : fail(result.error());
  }
  // An outcome whose error side is a text: the text becomes msg unchanged.
  template <class T>
  static ResponseResult from_result(const Expected<T, std::string>& result) {
    return result ? success(*result) : fail(result.error());
  }
  // {FAIL, the error's message key, -}.
  static ResponseResult fail(const AppError& error);
  // {FAIL, text, -}.
  static ResponseResult fail(std::string text);
  // {FAIL, one line per invalid field ("field: key1, key2"), -}.
  static ResponseResult invalid(const model::ValidationReport& report);
  static ResponseResult invalid(std::string report_text);

  // The reply text: {"code":"FAIL","msg":"error.gfile.file.not.exists","data":null}.
  std::string to_json() const;
};

// The envelope of a sync server's reply; code and msg are whatever the server sent.
struct SyncResponseResult : serial::RowBase<SyncResponseResult> {
  std::optional<std::string> code;
  std::optional<std::string> msg;
  std::optional<serial::SyncResultData> data;
};

// Reads a sync reply body: one JSON value and nothing after it but whitespace. An object with the
// keys code, msg, data in any order (others skipped, none twice, missing or null is absent), or an
// array of exactly those three; code and msg strings, data null or sync reply data. Any breach is a
// read failure carrying one error text.
Expected<SyncResponseResult, std::string> read_sync_reply(ByteView body);

// The id of the row a command created.
struct IdResult : serial::RowBase<IdResult> {
  std::string id;
};

// One page of a listing.
template <class T>
struct PagedResult : serial::RowBase<PagedResult<T>> {
  std::vector<T> records;
  std::uint64_t total = 0;
  std::uint64_t page_no = 0;
  std::uint64_t page_size = 0;
  bool do_count = false;
};

}  // namespace orvel_depot_lib

namespace orvel_depot_lib::serial {

inline constexpr auto RESPONSE_RESULT_FIELDS =
    fields<ResponseResult>("ResponseResult", field("code", &ResponseResult::code), field("msg", &ResponseResult::msg),
                           field("data", &ResponseResult::data));
template <>
struct RowSchema<ResponseResult> {
  static constexpr const auto& table = RESPONSE_RESULT_FIELDS;
};

inline constexpr auto SYNC_RESPONSE_RESULT_FIELDS = fields<SyncResponseResult>(
    "ResponseResult", field("code", &SyncResponseResult::code), field("msg", &SyncResponseResult::msg),
    field("data", &SyncResponseResult::data));
template <>
struct RowSchema<SyncResponseResult> {
  static constexpr const auto& table = SYNC_RESPONSE_RESULT_FIELDS;
};

inline constexpr auto ID_RESULT_FIELDS = fields<IdResult>("IdResult", field("id", &IdResult::id));
template <>
struct RowSchema<IdResult> {
  static constexpr const auto& table = ID_RESULT_FIELDS;
};

template <class T>
struct RowSchema<PagedResult<T>> {
  using Page = PagedResult<T>;
  static constexpr auto table = fields<Page>("PagedResult", field("records", &Page::records),
                                             field("total", &Page::total), field("page_no", &Page::page_no),
                                             field("page_size", &Page::page_size), field("do_count", &Page::do_count));
};

}  // namespace orvel_depot_lib::serial
