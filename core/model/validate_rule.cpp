#include "core/model/validate_rule.h"

#include "core/utf8.h"

namespace orvel_depot_lib::validate_rule {

bool CodePointPattern::is_match(std::string_view text) const {
  if (mode_ == Mode::WholeText) {
    if (text.empty()) return false;
    while (!text.empty()) {
      auto c = utf8::next_code_point(text);
      if (!c || !in_class_(*c)) return false;
    }
    return true;
  }
  while (!text.empty()) {
    if (auto c = utf8::next_code_point(text)) {
      if (in_class_(*c)) return true;
    } else {
      text.remove_prefix(1);  // a malformed byte is no character of any class; look on
    }
  }
  return false;
}

}  // namespace orvel_depot_lib::validate_rule
