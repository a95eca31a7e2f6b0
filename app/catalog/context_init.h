// init_context: completes the process-wide context once per run — the six folder texts, the two
// per-run wrapping values, the catalog "data.db" in the folder "database" of the data folder with the
// column cipher in front of its statement log, and the fifteen tables with their indexes. When it
// succeeds the catalog handle's readiness gate opens; statements that arrived earlier have waited.
//
// Runs once, on one thread; the cells it fills are safe to read from any thread meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "core/expected.h"

namespace orvel_depot_lib {

// Success, or the failure text of the first step that failed (for a table: "create table <name> should
// success: " + the database error).
Expected<void, std::string> init_context(AppContext& ctx, const std::filesystem::path& data_dir,
                                         const std::filesystem::path& local_data_dir,
                                         const std::filesystem::path& download_dir,
                                         const std::filesystem::path& config_dir,
                                         const std::filesystem::path& cache_dir, const std::filesystem::path& log_dir);

// The standard-error line of a start-up whose catalog could not be prepared: "init database error: "
// followed by the failure text.
std::string init_database_error_text(std::string_view failure);

}  // namespace orvel_depot_lib
