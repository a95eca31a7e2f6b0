// Logging: one line per record to standard output and to the log file, every level written.
// Records are buffered: warnings and errors reach both at once, the others within half a second
// or at flush(), and everything at exit.
//
// Line form (UTC): [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// where target is the module path of the code that logs ("orvel_depot_lib::gfile::upload") and LEVEL
// one of ERROR, WARN, INFO, DEBUG, TRACE. Until init_logging runs, records go to standard output only.
// Secrets never go into a message: pass them through redacted(). All functions are thread-safe;
// records of concurrent callers are whole lines.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/expected.h"

namespace orvel_depot_lib::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// The log file inside the log folder, named after the product.
inline constexpr std::string_view LOG_FILE_NAME = "Orvel Depot.log";
// A log file larger than this when logging starts is deleted and begun anew; it is never cut while
// the program runs.
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 40000;

// Starts logging to standard output and to LOG_FILE_NAME in `log_folder` (created when missing).
// On failure logging stays on standard output and the reason is returned.
Expected<void, std::string> init_logging(const std::filesystem::path& log_folder);

// Writes every buffered record out now (before reading the log file back, or ending the process
// without running its exit handlers).
void flush();

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// Writes one record whose message is already formatted.
void write(Level level, std::string_view target, std::string_view message);

// "<redacted n bytes>": how a secret argument appears in a log line.
std::string redacted(ByteView secret);
std::string redacted(std::string_view secret);

namespace detail {
void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
}  // namespace detail

// A record at a level chosen at run time.
template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(level, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(Level::Error, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(Level::Warn, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(Level::Info, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(Level::Debug, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::vwrite(Level::Trace, target, fmt::string_view(format), fmt::make_format_args(args...));
}

}  // namespace orvel_depot_lib::log
