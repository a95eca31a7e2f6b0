/*
 * Logs a scope's entry and exit through write(), from copies of target and name that outlive the
 * caller's strings.
 */
#include "platform/log/span.h"

namespace orvel_depot_lib::log {

Span::Span(std::string_view target, std::string_view name, std::initializer_list<SpanField> fields,
           Level level)
    : target_(target), name_(name), level_(level) {
  if (fields.size() > 0) {
    std::string line = name_ + ";";
    // Fields a=1 and b=2 on span x give "x; a=1, b=2".
    const char* sep = " ";
    for (const auto& f : fields) {
      line += sep;
      line += f.name;
      line += '=';
      line += f.value;
      sep = ", ";
    }
    write(level_, target_, line);
  }
  write(level_, target_, "-> " + name_);
}

Span::~Span() {
  write(level_, target_, "<- " + name_);
}

}  // namespace orvel_depot_lib::log
