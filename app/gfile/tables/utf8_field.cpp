/*
 * Turns an optional byte field into text through one strict check, which the lenient variant
 * reuses.
 */
#include "app/gfile/tables/utf8_field.h"

#include "core/utf8.h"

namespace orvel_depot_lib::gfile {

Result<std::string> utf8_field(const std::optional<Bytes>& bytes, std::string_view field) {
  if (!bytes) {
    return AppError(AppErrorKind::ByteToStringError, ErrorSource::message(std::string(field) + " is absent"));
  }
  const std::string_view text = as_text(*bytes);
  if (!utf8::is_valid(text)) {
    return AppError(AppErrorKind::ByteToStringError,
                    ErrorSource::message(std::string(field) + " is not valid UTF-8"));
  }
  return std::string(text);
}

std::string utf8_field_or_empty(const std::optional<Bytes>& bytes) {
  // The field name would appear only in the error, which is dropped here, so a caller cannot tell
  // an absent or invalid field from an empty one.
  auto text = utf8_field(bytes, "");
  return text ? std::move(*text) : std::string();
}

}  // namespace orvel_depot_lib::gfile
