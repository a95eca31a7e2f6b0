// The error texts of every row, message and envelope reader, and the descriptions of found values
// they are built from ("invalid type: string \"x\", expected a string, key = `name`").
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/value.h"

namespace orvel_depot_lib::serial {

// Descriptions of a found value.
inline constexpr std::string_view NULL_DESCRIPTION = "null";
std::string describe_bool(bool value);
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_float(double value);
// `string "text"`, quotes and backslashes escaped; a text over 200 bytes shows its start and "...".
std::string describe_string(std::string_view text);
// The description of a database value by its kind (an Ext by its inner value).
std::string describe(const db::DbValue& value);

// The error shapes.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);
// Appends ", key = `key`" to the error of a value read from a Map entry.
std::string with_key_suffix(std::string error, std::string_view key);

// Expectation texts.
inline constexpr std::string_view EXPECT_FIELD_IDENTIFIER = "field identifier";
inline constexpr std::string_view EXPECT_STRING = "a string";
inline constexpr std::string_view EXPECT_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECT_BOOL = "a boolean";
inline constexpr std::string_view EXPECT_FEWER_ELEMENTS = "fewer elements in array";
// "struct FileInfo"
std::string expect_struct(std::string_view type_name);
// "struct FileInfo with 18 elements" ("with 1 element" for one field).
std::string expect_struct_elements(std::string_view type_name, std::size_t field_count);

}  // namespace orvel_depot_lib::serial
