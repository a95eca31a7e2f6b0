// Log records with a target, trace spans, and the error-chain printer.
//
// Stand-in until the shared logging layer lands: records go to spdlog's default logger as
// "<target>: <message>", a span writes one trace record when it opens. Callers pass only texts that may be
// logged (no keys, no presigned query strings). Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error_source.h"

namespace orvel_depot_lib::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Writes one record at `level` under `target`.
void record(Level level, std::string_view target, std::string_view message);

// A named span over the lifetime of the object; `fields` is a ready "k=v k=v" text.
class Span {
 public:
  Span(std::string_view target, std::string_view name, std::string_view fields = {});
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// Writes "error: " and the display text of `error`, then the same for each cause, to standard error.
void print_error_chain(const ErrorSource& error);

}  // namespace orvel_depot_lib::log
