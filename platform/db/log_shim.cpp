/*
 * Writes one record to spdlog's default logger, with the target put in front of the message.
 */
#include "platform/db/log_shim.h"

#include <spdlog/spdlog.h>

namespace orvel_depot_lib::db::log_shim {

void write(Level level, std::string_view target, std::string_view message) {
  // Indexed by the number of the Level, so the order must follow that enum: Warn is 3.
  static constexpr spdlog::level::level_enum LEVELS[] = {spdlog::level::trace, spdlog::level::debug,
                                                         spdlog::level::info, spdlog::level::warn,
                                                         spdlog::level::err};
  spdlog::default_logger_raw()->log(LEVELS[static_cast<int>(level)], "{}: {}", target, message);
}

}  // namespace orvel_depot_lib::db::log_shim
