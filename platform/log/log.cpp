#include "platform/log/log.h"

#include <spdlog/logger.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace orvel_depot_lib::log {
namespace {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// "[YYYY-MM-DD][HH:MM:SS]" in UTC, then the record's own text ("[target][LEVEL] message") and a line
// end. The stamp is made once a second instead of field by field for every record.
class RecordFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch());
    if (second != stamp_second_) make_stamp(second);
    dest.append(stamp_.data(), stamp_.data() + STAMP_SIZE);
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(); }

 private:
  static constexpr std::size_t STAMP_SIZE = 22;  // "[2026-12-15][21:24:23]"

  void make_stamp(std::chrono::seconds second) {
    const std::time_t t = second.count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp_.data(), stamp_.size(), "[%Y-%m-%d][%H:%M:%S]", &tm);
    stamp_second_ = second;
  }

  std::chrono::seconds stamp_second_{-1};
  std::array<char, STAMP_SIZE + 1> stamp_{};
};

// Every catalog statement writes several records, so a write call per record (two, with the file)
// would cost more than the statement itself. Records are buffered instead: warnings and errors are
// written out at once, everything else at the latest after this interval, and all of it at exit.
constexpr auto FLUSH_INTERVAL = std::chrono::milliseconds(500);

// Each target's C stream buffer. The default is one block (4 KiB), which a pipe, say to a terminal
// program or the system journal, takes as a write and a wake-up of its reader every dozen records.
constexpr std::size_t STREAM_BUFFER_BYTES = 64 * 1024;

// Standard output through its C stream buffer. spdlog's own console sink flushes after every line.
class BufferedStdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  BufferedStdoutSink() {
    // glibc ignores the size unless it is given the buffer too; output written before is flushed first.
    static char buffer[STREAM_BUFFER_BYTES];
    static std::once_flag once;
    std::call_once(once, [] { std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer); });
  }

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
  logger->set_formatter(std::make_unique<RecordFormatter>());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  return logger;
}

// The logger in use; init_logging replaces it. Records reach it through a copy kept per thread and
// taken again only when the generation moves on: loading a shared pointer for every record would cost
// a lock and two reference-count changes.
class LoggerCell {
 public:
  LoggerCell() : logger_(make_logger({std::make_shared<BufferedStdoutSink>()})) {}

  LoggerPtr shared() const {
    std::lock_guard lock(mutex_);
    return logger_;
  }
  void replace(LoggerPtr next) {
    {
      std::lock_guard lock(mutex_);
      logger_ = std::move(next);
    }
    generation_.fetch_add(1, std::memory_order_release);
  }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  LoggerPtr logger_;
  std::atomic<std::uint64_t> generation_{0};
};

LoggerCell& current() {
  static LoggerCell cell;
  return cell;
}

spdlog::logger& logger_of_this_thread() {
  thread_local LoggerPtr kept;
  thread_local std::uint64_t kept_generation = 0;
  const std::uint64_t generation = current().generation();
  if (!kept || generation != kept_generation) {
    kept = current().shared();
    kept_generation = generation;
  }
  return *kept;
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

// Gives the log file a STREAM_BUFFER_BYTES buffer of its own for as long as it is open.
spdlog::file_event_handlers larger_buffer() {
  auto buffer = std::make_shared<std::unique_ptr<char[]>>();
  spdlog::file_event_handlers handlers;
  handlers.after_open = [buffer](const spdlog::filename_t&, std::FILE* stream) {
    *buffer = std::make_unique<char[]>(STREAM_BUFFER_BYTES);
    std::setvbuf(stream, buffer->get(), _IOFBF, STREAM_BUFFER_BYTES);
  };
  handlers.after_close = [buffer](const spdlog::filename_t&) { buffer->reset(); };
  return handlers;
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
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false, larger_buffer());
    flush();  // what went to the previous logger's buffers comes first
    current().replace(make_logger({std::make_shared<BufferedStdoutSink>(), file_sink}));
  } catch (const std::exception& e) {
    return "cannot open log file " + file.string() + ": " + e.what();
  }
  return {};
}

void flush() {
  try {
    current().shared()->flush();
  } catch (...) {
    // As with writing: a flush that fails loses lines, never the caller's work.
  }
}

namespace {

// "[target][LEVEL] ": how a record's text begins.
void start_record(fmt::memory_buffer& record, Level level, std::string_view target) {
  const std::string_view name = level_name(level);
  record.push_back('[');
  record.append(target.data(), target.data() + target.size());
  record.append(std::string_view("]["));
  record.append(name.data(), name.data() + name.size());
  record.append(std::string_view("] "));
}

void emit(Level level, const fmt::memory_buffer& record) {
  static constexpr std::array<spdlog::level::level_enum, 5> SPD = {spdlog::level::err, spdlog::level::warn,
                                                                   spdlog::level::info, spdlog::level::debug,
                                                                   spdlog::level::trace};
  try {
    logger_of_this_thread().log(SPD[static_cast<std::size_t>(level)],
                                spdlog::string_view_t(record.data(), record.size()));
  } catch (...) {
    // A log line that cannot be written is dropped; logging never fails its caller.
  }
}

}  // namespace

std::string_view level_name(Level level) {
  static constexpr std::array<std::string_view, 5> NAMES = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return NAMES[static_cast<std::size_t>(level)];
}

void write(Level level, std::string_view target, std::string_view message) {
  fmt::memory_buffer record;
  start_record(record, level, target);
  record.append(message.data(), message.data() + message.size());
  emit(level, record);
}

std::string redacted(ByteView secret) {
  return fmt::format("<redacted {} bytes>", secret.size());
}
std::string redacted(std::string_view secret) {
  return redacted(as_bytes(secret));
}

namespace detail {

void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer record;
  start_record(record, level, target);
  try {
    fmt::vformat_to(std::back_inserter(record), format, args);
  } catch (const std::exception& e) {
    record.clear();
    start_record(record, level, target);
    record.append(std::string_view("log format error: "));
    record.append(std::string_view(e.what()));
  }
  emit(level, record);
}

}  // namespace detail
}  // namespace orvel_depot_lib::log
