#include "platform/log/log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace orvel_depot_lib::log {
namespace {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// The record's own text carries "[target][LEVEL] message"; the pattern adds the UTC date and time.
constexpr const char* PATTERN = "[%Y-%m-%d][%H:%M:%S]%v";

// Every catalog statement writes several records, so a write call per record (two, with the file)
// would cost more than the statement itself. Records are buffered instead: warnings and errors are
// written out at once, everything else at the latest after this interval, and all of it at exit.
constexpr auto FLUSH_INTERVAL = std::chrono::milliseconds(500);

// Standard output through its C stream buffer. spdlog's own console sink flushes after every line.
class BufferedStdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

LoggerPtr make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("orvel_depot", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(PATTERN, spdlog::pattern_time_type::utc));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  return logger;
}

std::atomic<LoggerPtr>& current() {
  static std::atomic<LoggerPtr> logger{make_logger({std::make_shared<BufferedStdoutSink>()})};
  return logger;
}

// Writes the buffered records out every FLUSH_INTERVAL, and once more when the process ends.
class PeriodicFlush {
 public:
  PeriodicFlush()
      : thread_([](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (!wake.wait_for(lock, stop, FLUSH_INTERVAL, [&] { return stop.stop_requested(); })) flush();
        }) {}
  ~PeriodicFlush() {
    thread_.request_stop();
    thread_.join();
    flush();
  }

 private:
  std::jthread thread_;
};

// Started with the first logger, so that it is destroyed (and flushes) before the logger cell is.
void start_periodic_flush() {
  current();
  static PeriodicFlush flusher;
}

// Deletes a log file over the size limit, so the run begins a fresh one.
void discard_if_too_large(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > LOG_FILE_MAX_BYTES) std::filesystem::remove(file, ec);
}

}  // namespace

Expected<void, std::string> init_logging(const std::filesystem::path& log_folder) {
  start_periodic_flush();
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) return "cannot create log folder " + log_folder.string() + ": " + ec.message();
  const auto file = log_folder / LOG_FILE_NAME;
  discard_if_too_large(file);
  try {
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    flush();  // what went to the previous logger's buffers comes first
    current().store(make_logger({std::make_shared<BufferedStdoutSink>(), file_sink}));
  } catch (const std::exception& e) {
    return "cannot open log file " + file.string() + ": " + e.what();
  }
  return {};
}

void flush() {
  try {
    current().load()->flush();
  } catch (...) {
    // As with writing: a flush that fails loses lines, never the caller's work.
  }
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
