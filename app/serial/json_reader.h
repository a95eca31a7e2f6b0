// JsonReader: a strict pull reader over JSON text from outside (sync replies), token by token.
//
// Rules: whitespace is blank, tab, line feed and carriage return only; strings follow RFC 8259 (every
// escape, surrogate pairs) and must be well-formed UTF-8; an integer is a number without fraction or
// exponent within -2^63 .. 2^64-1 and not -0 (anything else is a floating-point value, which no integer
// field accepts). Nothing recurses on the input: skipping a value of any nesting is a loop over an
// explicit stack, and nesting deeper than `JsonLimits::max_depth` or text longer than
// `JsonLimits::max_bytes` is refused with an error. Every error text ends with
// " at line L column C" (the place where reading stopped).
//
// A reader is used by one thread at a time; it borrows the text, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/serial/field_codec.h"
#include "core/bytes.h"
#include "core/expected.h"

namespace orvel_depot_lib::serial {

struct JsonLimits {
  std::size_t max_bytes = std::size_t{64} << 20;  // the largest sync reply the transport accepts
  std::size_t max_depth = 10'000;
};

// A number token: an integer as sign and magnitude, or a floating-point value.
struct JsonNumber {
  bool integer = false;
  bool negative = false;
  std::uint64_t magnitude = 0;
  double value = 0;
};

class JsonReader {
 public:
  enum class RowForm { Object, Array };

  explicit JsonReader(std::string_view text, JsonLimits limits = {}) : text_(text), limits_(limits) {}

  // Refuses text above the size limit; top-level readers call it before anything else.
  ReadResult start() const;
  // After the top-level value only whitespace may follow ("trailing characters").
  ReadResult finish();

  // The next byte after whitespace, or nothing at the end; advance() consumes it.
  std::optional<char> peek();
  void advance() { ++pos_; }

  // `text` followed by the position: " at line L column C".
  std::string fail(std::string_view text) const;

  // Values. Each refuses a value of another kind with the invalid-type text naming what it found.
  ReadResult read_text(std::string& out);
  ReadResult read_bytes(Bytes& out);
  ReadResult read_bool(bool& out);
  Expected<std::uint64_t, std::string> read_integer(const IntSpec& spec);  // two's complement bits
  // Consumes a null and says true; says false (consuming nothing) before any other value.
  Expected<bool, std::string> take_null();
  // The string at the cursor (which must be '"'), unescaped.
  ReadResult read_string(std::string& out);
  Expected<JsonNumber, std::string> read_number();
  // The description of the value at the cursor, for an invalid-type text; consumes a scalar.
  ReadResult describe_value(std::string& description);
  // The error for a value at the cursor that is not what `expected` names: the invalid-type text, or
  // the syntax error met while looking at the value.
  std::string refuse(std::string_view expected);
  // Skips one well-formed value of any kind and nesting.
  ReadResult skip_value();

  // Containers. open_* consume the opening bracket or refuse the value with `expected`.
  Expected<RowForm, std::string> open_row(std::string_view expected);
  ReadResult open_array(std::string_view expected);
  // Before each element: true when one follows, false after the closing "]" (consumed).
  Expected<bool, std::string> next_element(bool first);
  // Before each member: true with the key read and its ":" consumed, false after "}" (consumed).
  Expected<bool, std::string> next_key(bool first, std::string& key);
  // After the last field of a row in array form: "]" must follow.
  ReadResult close_row_array();

 private:
  // Before an element or member: true when one follows, false after `close` (consumed).
  Expected<bool, std::string> next_item(bool first, char close, std::string_view eof,
                                        std::string_view expected_separator);
  ReadResult read_literal(std::string_view word);
  ReadResult read_escape(std::string* out);
  ReadResult scan_string(std::string* out);
  Expected<char32_t, std::string> read_hex4();

  std::string_view text_;
  JsonLimits limits_;
  std::size_t pos_ = 0;
};

}  // namespace orvel_depot_lib::serial
