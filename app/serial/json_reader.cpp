/*
 * Reads JSON by moving one cursor, pos_, forward over the borrowed text. The value readers look at
 * the next byte through peek(), then either consume the value or hand it to refuse(), which names
 * what was found instead. fail() takes the position from the cursor, so where a method leaves pos_
 * decides what the error reports. A container is opened first, then next_element() or next_key()
 * is called before each item, with `first` true only on the first call, until it yields false.
 * Skipping uses the same steps but stores no values.
 */
#include "app/serial/json_reader.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/serial/read_error.h"
#include "app/serial/utf8.h"

namespace orvel_depot_lib::serial {

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that a string may hold as it is: printable ASCII other than the quote and the backslash.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

ReadResult JsonReader::start() const {
  // A text of exactly max_bytes still passes.
  if (text_.size() > limits_.max_bytes) {
    return "JSON text of " + std::to_string(text_.size()) + " bytes is larger than the limit of " +
           std::to_string(limits_.max_bytes);
  }
  return {};
}

ReadResult JsonReader::finish() {
  if (peek()) return fail(TRAILING_CHARACTERS);
  return {};
}

// Blanks are consumed for good but the returned byte is not, so repeated calls give the same
// answer.
std::optional<char> JsonReader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

std::string JsonReader::fail(std::string_view text) const {
  // The clamp is needed because advance() moves the cursor without a bounds check.
  const std::size_t at = std::min(pos_, text_.size());
  const std::string_view before = text_.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  // The column of the byte where reading stopped, or of the last byte at the end of the text.
  const std::size_t column = at < text_.size() ? at - line_start + 1 : at - line_start;
  std::string out(text);
  out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

// ---- Scalars ----

ReadResult JsonReader::read_literal(std::string_view word) {
  // Stops on the first wrong byte, so "trux" fails at column 4. What follows the word is not
  // looked at: in "truex" the x is left for the next separator check or finish().
  for (char expected : word) {
    if (pos_ >= text_.size()) return fail(EOF_VALUE);
    if (text_[pos_] != expected) return fail(EXPECTED_VALUE);
    ++pos_;
  }
  return {};
}

Expected<JsonNumber, std::string> JsonReader::read_number() {
  const std::size_t start = pos_;
  JsonNumber n;
  bool overflow = false;
  bool fraction_or_exponent = false;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  // A minus sign alone, or a leading plus or point, ends here.
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(INVALID_NUMBER);
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail(INVALID_NUMBER);
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the magnitude can't wrap. At 1844674407370955161 a next digit
      // 5 fits and gives UINT64_MAX, while 6 sets overflow. The flag then stays set and the
      // remaining digits are only consumed.
      if (n.magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      n.magnitude = overflow ? n.magnitude : n.magnitude * 10 + digit;
      ++pos_;
    }
  }
  auto digits = [&]() -> bool {
    const std::size_t first = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // False when no digit was there, which refuses "1." and "1e+".
    return pos_ > first;
  };
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    fraction_or_exponent = true;
    if (!digits()) return fail(INVALID_NUMBER);
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    fraction_or_exponent = true;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return fail(INVALID_NUMBER);
  }
  // -0 and integers beyond both 64-bit ranges count as floating-point values.
  const bool beyond = overflow || (n.negative && n.magnitude > std::uint64_t(INT64_MAX) + 1);
  // Magnitude 2^63 is still an integer when negative, so -9223372036854775808 passes and
  // -9223372036854775809 becomes floating-point.
  n.integer = !fraction_or_exponent && !beyond && !(n.negative && n.magnitude == 0);
  if (!n.integer) {
    // strtod needs a terminating zero, which a string_view doesn't promise, hence the copy.
    // `value` is set only on this path, so callers must test `integer` before choosing between it
    // and `magnitude`.
    const std::string token(text_.substr(start, pos_ - start));
    n.value = std::strtod(token.c_str(), nullptr);
  }
  return n;
}

// Expects the cursor just after the "u". For "00e9" the value grows 0, 0, 14, 233.
Expected<char32_t, std::string> JsonReader::read_hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail(EOF_STRING);
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) return fail(INVALID_ESCAPE);
    value = value * 16 + static_cast<char32_t>(digit);
    ++pos_;
  }
  return value;
}

// Expects the cursor on the backslash. With a null `out` the escape is checked in full but nothing
// is stored.
ReadResult JsonReader::read_escape(std::string* out) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return fail(EOF_STRING);
  const char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    // Steps back so that the error points at the unknown letter, not past it.
    default: --pos_; return fail(INVALID_ESCAPE);
  }
  if (c != 'u') {
    if (out) *out += plain;
    return {};
  }
  auto unit = read_hex4();
  if (!unit) return std::move(unit).error();
  char32_t code_point = *unit;
  // A trailing surrogate can't come first; a valid one is consumed together with its leading half
  // below.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return fail(INVALID_CODE_POINT);
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate must be followed at once by an escaped trailing one.
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail(INVALID_CODE_POINT);
    pos_ += 2;
    auto low = read_hex4();
    if (!low) return std::move(low).error();
    if (*low < 0xDC00 || *low > 0xDFFF) return fail(INVALID_CODE_POINT);
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
  }
  if (out) append_utf8(*out, code_point);
  return {};
}

// Expects the cursor on the opening quote. A null `out` means validate only, which is how
// skip_value() passes over strings.
ReadResult JsonReader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size() && is_plain(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // Plain bytes are appended as one slice; the loop then handles the single byte that ended the
    // run.
    if (out) out->append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return fail(EOF_STRING);
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      if (auto e = read_escape(out); !e) return e;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    const Utf8Step step = utf8_step(text_, pos_);
    if (!step.valid) return fail(INVALID_CODE_POINT);
    if (out) out->append(text_.substr(pos_, step.length));
    // Moves by the whole sequence, so the next round never starts inside a character.
    pos_ += step.length;
  }
}

ReadResult JsonReader::read_string(std::string& out) {
  // Cleared here because callers reuse one string for many keys. After an error it may hold part
  // of the text.
  out.clear();
  return scan_string(&out);
}

// Brackets are left unconsumed, so a refused container is reported at its opening bracket, while a
// refused scalar is reported just after its end.
ReadResult JsonReader::describe_value(std::string& description) {
  const auto c = peek();
  if (!c) return fail(EOF_VALUE);
  switch (*c) {
    case '"': {
      std::string text;
      if (auto e = read_string(text); !e) return e;
      description = describe_string(text);
      return {};
    }
    case 't':
    case 'f': {
      const bool value = *c == 't';
      if (auto e = read_literal(value ? "true" : "false"); !e) return e;
      description = describe_bool(value);
      return {};
    }
    case 'n':
      description = NULL_DESCRIPTION;
      return read_literal("null");
    case '[': description = "sequence"; return {};
    case '{': description = "map"; return {};
    default: break;
  }
  if (*c != '-' && !is_digit(*c)) return fail(EXPECTED_VALUE);
  auto n = read_number();
  if (!n) return std::move(n).error();
  if (!n->integer) {
    description = describe_float(n->value);
  } else if (n->negative) {
    // Negated as unsigned, because 2^63 has no positive int64 form: magnitude 5 becomes the bits
    // of -5, and 2^63 those of INT64_MIN.
    description = describe_integer(static_cast<std::int64_t>(std::uint64_t(0) - n->magnitude));
  } else {
    description = describe_unsigned(n->magnitude);
  }
  return {};
}

std::string JsonReader::refuse(std::string_view expected) {
  std::string found;
  // A malformed value yields its own syntax error, so "nul" where a string is expected is not
  // called a null.
  if (auto e = describe_value(found); !e) return std::move(e).error();
  return fail(invalid_type(found, expected));
}

ReadResult JsonReader::read_text(std::string& out) {
  // At the end of the text the empty optional differs from the quote, and refuse() reports the
  // end.
  if (peek() == '"') return read_string(out);
  return refuse(EXPECT_STRING);
}

Expected<std::uint64_t, std::string> JsonReader::read_integer(const IntSpec& spec) {
  const auto c = peek();
  if (c && (*c == '-' || is_digit(*c))) {
    auto n = read_number();
    if (!n) return std::move(n).error();
    // Numbers such as 1.0, 1e3 and -0 are refused here even though their value is whole.
    if (!n->integer) return fail(invalid_type(describe_float(n->value), spec.name));
    auto bits = check_integer(n->negative, n->magnitude, spec);
    if (!bits) return fail(bits.error());
    return *bits;
  }
  return refuse(spec.name);
}

ReadResult JsonReader::read_bytes(Bytes& out) {
  if (auto open = open_array(EXPECT_SEQUENCE); !open) return open;
  // Collected apart, so `out` keeps its old contents unless the whole array was read.
  Bytes bytes;
  for (bool first = true;; first = false) {
    auto more = next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto byte = read_integer(U8_SPEC);
    if (!byte) return std::move(byte).error();
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  out = std::move(bytes);
  return {};
}

ReadResult JsonReader::read_bool(bool& out) {
  const auto c = peek();
  if (c == 't' || c == 'f') {
    // Set before the word is verified, so "tru" fails with `out` already true.
    out = *c == 't';
    return read_literal(out ? "true" : "false");
  }
  return refuse(EXPECT_BOOL);
}

Expected<bool, std::string> JsonReader::take_null() {
  // An "n" commits to null: anything else starting with it is an error, not false.
  if (peek() != 'n') return false;
  if (auto e = read_literal("null"); !e) return std::move(e).error();
  return true;
}

// ---- Containers ----

Expected<JsonReader::RowForm, std::string> JsonReader::open_row(std::string_view expected) {
  const auto c = peek();
  if (c == '{' || c == '[') {
    ++pos_;
    // The caller needs the form to know whether to go on with next_key() or next_element().
    return *c == '{' ? RowForm::Object : RowForm::Array;
  }
  return refuse(expected);
}

ReadResult JsonReader::open_array(std::string_view expected) {
  if (peek() == '[') {
    ++pos_;
    return {};
  }
  return refuse(expected);
}

Expected<bool, std::string> JsonReader::next_item(bool first, char close, std::string_view eof,
                                                  std::string_view expected_separator) {
  auto c = peek();
  if (!c) return fail(eof);
  // Tested before the separator, so both "[]" and the end of a filled container close here.
  if (*c == close) {
    ++pos_;
    return false;
  }
  if (!first) {
    if (*c != ',') return fail(expected_separator);
    ++pos_;
    c = peek();
    if (!c) return fail(EOF_VALUE);
    // In "[1,]" the second call takes the comma and finds the bracket, which would otherwise pass
    // for an end.
    if (*c == close) return fail(TRAILING_COMMA);
  }
  return true;
}

Expected<bool, std::string> JsonReader::next_element(bool first) {
  return next_item(first, ']', EOF_LIST, "expected `,` or `]`");
}

Expected<bool, std::string> JsonReader::next_key(bool first, std::string& key) {
  auto more = next_item(first, '}', EOF_OBJECT, "expected `,` or `}`");
  // Passes on both an error and the closing brace; `key` is untouched in either case.
  if (!more || !*more) return more;
  auto c = peek();  // next_item saw a byte here
  if (*c != '"') return fail("key must be a string");
  if (auto e = read_string(key); !e) return std::move(e).error();
  c = peek();
  if (!c) return fail(EOF_OBJECT);
  if (*c != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

ReadResult JsonReader::close_row_array() {
  const auto c = peek();
  if (!c) return fail(EOF_LIST);
  if (*c == ']') {
    ++pos_;
    return {};
  }
  if (*c == ',') {
    ++pos_;
    if (peek() == ']') return fail(TRAILING_COMMA);
  }
  // A further element, as in ",5]", is refused too, since the row has no field left for it.
  return fail(TRAILING_CHARACTERS);
}

ReadResult JsonReader::skip_value() {
  // One entry per open container: true for an object, false for an array.
  std::vector<bool> open;
  std::string key;
  for (;;) {
    // At the start of a value.
    const auto c = peek();
    if (!c) return fail(EOF_VALUE);
    bool opened = false;
    if (*c == '{' || *c == '[') {
      // Checked before the push, so exactly max_depth containers may be open at once.
      if (open.size() >= limits_.max_depth) return fail("recursion limit exceeded");
      ++pos_;
      open.push_back(*c == '{');
      opened = true;
    } else if (*c == '"') {
      if (auto e = scan_string(nullptr); !e) return e;
    } else if (*c == 't') {
      if (auto e = read_literal("true"); !e) return e;
    } else if (*c == 'f') {
      if (auto e = read_literal("false"); !e) return e;
    } else if (*c == 'n') {
      if (auto e = read_literal("null"); !e) return e;
    } else if (*c == '-' || is_digit(*c)) {
      if (auto n = read_number(); !n) return std::move(n).error();
    } else {
      return fail(EXPECTED_VALUE);
    }
    // After a value (or right after an opening bracket): find where the next value starts, closing
    // every container that ends here.
    for (bool first = opened;; first = false) {
      // An empty stack means the outermost value is complete; a bare scalar returns here at once.
      if (open.empty()) return {};
      auto more = open.back() ? next_key(first, key) : next_element(first);
      if (!more) return std::move(more).error();
      if (*more) break;
      // The closed container was itself an item of its parent, so the next round runs with `first`
      // false and wants a comma or a closing bracket. In "[1,{}]" the "}" pops the object, then
      // the "]" pops the array.
      open.pop_back();
    }
  }
}

}  // namespace orvel_depot_lib::serial
