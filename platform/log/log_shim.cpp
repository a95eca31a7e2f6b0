/*
 * Hands records to spdlog's default logger, a span's opening included; error chains go straight to
 * stderr instead.
 */
#include "platform/log/log_shim.h"

#include <spdlog/spdlog.h>

#include <cstdio>

namespace orvel_depot_lib::log {

void record(Level level, std::string_view target, std::string_view message) {
  // Indexed by Level's value, so the order must match the enum: Warn is 3, giving warn.
  static constexpr spdlog::level::level_enum LEVELS[] = {spdlog::level::trace, spdlog::level::debug,
                                                          spdlog::level::info, spdlog::level::warn,
                                                          spdlog::level::err};
  // The message is passed as an argument, so braces in it print as they stand.
  spdlog::default_logger_raw()->log(LEVELS[static_cast<int>(level)], "{}: {}", target, message);
}

Span::Span(std::string_view target, std::string_view name, std::string_view fields) {
  record(Level::Trace, target, fields.empty() ? std::string(name) : std::string(name) + " " + std::string(fields));
}

void print_error_chain(const ErrorSource& error) {
  for (const ErrorSource* e = &error; e != nullptr; e = e->source.get()) {
    std::fprintf(stderr, "error: %s\n", e->text.c_str());
  }
}

}  // namespace orvel_depot_lib::log
