/*
 * Builds a record's text by appending to one string: each field method calls begin_field for the
 * separator and name, then adds its value, and finish closes the brace if a field opened one.
 */
#include "core/model/debug_text.h"

#include <cstdio>

#include "core/utf8.h"

namespace orvel_depot_lib::model {

DebugText::DebugText(std::string_view type_name) : out_(type_name) {}

// The first field opens the brace and later ones get a comma, so a record without fields stays a
// bare type name. The name goes in unescaped.
void DebugText::begin_field(std::string_view name) {
  out_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  out_ += name;
  out_ += ": ";
}

DebugText& DebugText::text(std::string_view name, std::string_view value) {
  begin_field(name);
  out_ += quoted(value);
  return *this;
}

DebugText& DebugText::flag(std::string_view name, bool value) {
  begin_field(name);
  out_ += value ? "true" : "false";
  return *this;
}

std::string DebugText::finish() {
  if (has_fields_) out_ += " }";
  return std::move(out_);
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    // Decoding shortens `value`, so the size difference is the character's length in bytes: 5 left
    // before and 3 after means 2 bytes copied unchanged.
    const std::string_view rest = value;
    auto c = utf8::next_code_point(value);
    if (!c) {
      out += "\\u{fffd}";  // a malformed byte; text from outside is decoded before it gets here
      value.remove_prefix(1);
      continue;
    }
    switch (*c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(*c));
          out += buf;
        } else {
          out.append(rest.substr(0, rest.size() - value.size()));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace orvel_depot_lib::model
