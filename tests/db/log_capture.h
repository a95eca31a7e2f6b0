// LogCapture: collects every record written through the default logger while it lives (all levels).
// Thread-safe; one capture at a time per test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace orvel_depot_lib::testing {

struct CapturedRecord {
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  std::vector<CapturedRecord> records() const;
  // Records at `level` whose text contains `needle`.
  std::size_t count(spdlog::level::level_enum level, std::string_view needle) const;
  // Any record at any level containing `needle`.
  bool contains(std::string_view needle) const;

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<CapturedRecord> snapshot() {
      std::lock_guard lock(mutex_);
      return records;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<CapturedRecord> records;
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

inline LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

inline LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

inline std::vector<CapturedRecord> LogCapture::records() const {
  return sink_->snapshot();
}

inline std::size_t LogCapture::count(spdlog::level::level_enum level, std::string_view needle) const {
  std::size_t n = 0;
  for (const auto& r : records()) n += (r.level == level && r.text.find(needle) != std::string::npos);
  return n;
}

inline bool LogCapture::contains(std::string_view needle) const {
  for (const auto& r : records()) {
    if (r.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvel_depot_lib::testing
