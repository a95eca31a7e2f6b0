// DebugText: the debug text of a record, as log spans show records given as fields:
//   TypeName { text_field: "a \"b\"", number: 7, flag: true }
// Texts are quoted with their special characters escaped; numbers are decimal. Not thread-safe; one
// builder per text.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace orvel_depot_lib::model {

class DebugText {
 public:
  explicit DebugText(std::string_view type_name);

  DebugText& text(std::string_view name, std::string_view value);
  DebugText& flag(std::string_view name, bool value);
  template <std::integral N>
  requires(!std::same_as<N, bool>) DebugText& number(std::string_view name, N value) {
    begin_field(name);
    out_ += std::to_string(value);
    return *this;
  }
  // The finished text; the builder is spent afterwards.
  std::string finish();

 private:
  void begin_field(std::string_view name);

  std::string out_;
  bool has_fields_ = false;
};

// `value` in double quotes with backslash, quote, tab, CR, LF and NUL escaped as \\ \" \t \r \n \0 and
// other control characters as \u{hex}.
std::string quoted(std::string_view value);

}  // namespace orvel_depot_lib::model
