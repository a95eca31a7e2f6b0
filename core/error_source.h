// ErrorSource: the inner error carried by an error value, with its own chain of causes.
//
// Third-party and system errors are turned into an ErrorSource at the call that met them, keeping a
// display text (what "error: " lines print), a debug form (what logs print inside parentheses) and, where
// there is one, a further cause. Immutable once built; safe to share between threads.
#pragma once

#include <memory>
#include <string>

namespace orvel_depot_lib {

struct ErrorSource {
  std::string text;
  std::string debug;
  std::shared_ptr<const ErrorSource> source;

  // An error whose display text and debug form are the same message.
  static std::shared_ptr<const ErrorSource> message(std::string text) {
    auto s = std::make_shared<ErrorSource>();
    s->debug = text;
    s->text = std::move(text);
    return s;
  }
};

}  // namespace orvel_depot_lib
