/*
 * Builds the failure envelopes, which all end in fail(std::string) and so leave data unset, and
 * converts envelopes to and from JSON through the header's field tables.
 */
#include "app/response.h"

namespace orvel_depot_lib {

// Only the key goes out; the error's source text is left behind.
ResponseResult ResponseResult::fail(const AppError& error) { return fail(std::string(error.key())); }

ResponseResult ResponseResult::fail(std::string text) {
  return {.code = std::string(CODE_FAIL), .msg = std::move(text)};
}

ResponseResult ResponseResult::invalid(const model::ValidationReport& report) { return fail(report.text()); }

ResponseResult ResponseResult::invalid(std::string report_text) { return fail(std::move(report_text)); }

std::string ResponseResult::to_json() const { return serial::serialize_row_json(*this); }

Expected<SyncResponseResult, std::string> read_sync_reply(ByteView body) {
  return serial::deserialize_row_json<SyncResponseResult>(as_text(body));
}

}  // namespace orvel_depot_lib
