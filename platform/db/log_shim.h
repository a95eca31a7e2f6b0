// Minimal logging entry for the database layer and its interceptors until the shared logging
// facility is wired in: one record with a level, a target (module path) and a message.
// Thread-safe (spdlog's default logger).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvel_depot_lib::db::log_shim {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// Writes one record at `level` for `target`.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace orvel_depot_lib::db::log_shim
