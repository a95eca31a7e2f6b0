#include "platform/log/log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <vector>

namespace orvel_depot_lib::log {
namespace {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// The record's own text carries "[target][LEVEL] message"; the pattern adds the UTC date and time.
constexpr const char* PATTERN = "[%Y-%m-%d][%H:%M:%S]%v";

LoggerPtr make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("orvel_depot", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(PATTERN, spdlog::pattern_time_type::utc));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);  // each line reaches the file at once, so a crash loses none
  return logger;
}

std::atomic<LoggerPtr>& current() {
  static std::atomic<LoggerPtr> logger{make_logger({std::make_shared<spdlog::sinks::stdout_sink_mt>()})};
  return logger;
}

// Deletes a log file over the size limit, so the run begins a fresh one.
void discard_if_too_large(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > LOG_FILE_MAX_BYTES) std::filesystem::remove(file, ec);
}

}  // namespace

Expected<void, std::string> init_logging(const std::filesystem::path& log_folder) {
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) return "cannot create log folder " + log_folder.string() + ": " + ec.message();
  const auto file = log_folder / LOG_FILE_NAME;
  discard_if_too_large(file);
  try {
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    current().store(make_logger({std::make_shared<spdlog::sinks::stdout_sink_mt>(), file_sink}));
  } catch (const std::exception& e) {
    return "cannot open log file " + file.string() + ": " + e.what();
  }
  return {};
}

std::string_view level_name(Level level) {
  static constexpr std::array<std::string_view, 5> NAMES = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return NAMES[static_cast<std::size_t>(level)];
}

void write(Level level, std::string_view target, std::string_view message) {
  static constexpr std::array<spdlog::level::level_enum, 5> SPD = {spdlog::level::err, spdlog::level::warn,
                                                                   spdlog::level::info, spdlog::level::debug,
                                                                   spdlog::level::trace};
  std::string line;
  line.reserve(target.size() + message.size() + 12);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  try {
    LoggerPtr logger = current().load();
    logger->log(SPD[static_cast<std::size_t>(level)], spdlog::string_view_t(line.data(), line.size()));
  } catch (...) {
    // A log line that cannot be written is dropped; logging never fails its caller.
  }
}

std::string redacted(ByteView secret) {
  return fmt::format("<redacted {} bytes>", secret.size());
}
std::string redacted(std::string_view secret) {
  return redacted(as_bytes(secret));
}

namespace detail {

void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (const std::exception& e) {
    message = std::string("log format error: ") + e.what();
  }
  write(level, target, message);
}

}  // namespace detail
}  // namespace orvel_depot_lib::log
