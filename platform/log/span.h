// Span: a scope of work written to the log as it is entered and left.
//
//   log::Span span("orvel_depot_lib::gfile", "create_dir", {{"payload", payload.debug_text()}});
// writes, with the span's target and level, "create_dir; payload=…" when the span has fields, then
// "-> create_dir", and "<- create_dir" when the scope ends. Field values are written as given: redact
// secrets first (log::redacted). A Span belongs to the thread that made it.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace orvel_depot_lib::log {

struct SpanField {
  std::string_view name;
  std::string value;

  SpanField(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  SpanField(std::string_view n, std::string_view v) : name(n), value(v) {}
  SpanField(std::string_view n, const char* v) : name(n), value(v) {}
  SpanField(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <class N>
  requires(std::integral<N> && !std::same_as<N, bool>) SpanField(std::string_view n, N v)
      : name(n), value(std::to_string(v)) {}
};

class Span {
 public:
  Span(std::string_view target, std::string_view name, std::initializer_list<SpanField> fields = {},
       Level level = Level::Info);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string target_;
  std::string name_;
  Level level_;
};

}  // namespace orvel_depot_lib::log
