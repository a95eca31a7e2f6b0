// Text of a row's byte field (a name, a local path): the UTF-8 bytes taken as they are, without
// replacement characters. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// The field as text; ByteToStringError naming `field` when it is absent or not valid UTF-8.
Result<std::string> utf8_field(const std::optional<Bytes>& bytes, std::string_view field);
// The field as text; "" when it is absent or not valid UTF-8.
std::string utf8_field_or_empty(const std::optional<Bytes>& bytes);

}  // namespace orvel_depot_lib::gfile
