/*
 * Brings an AppContext from empty to ready in one pass: folder texts, then the random wrapping
 * values, then the database with its column cipher and tables. Each step hands back an Expected
 * whose error is plain text, and init_context returns the first such text without undoing earlier
 * steps, so cells already filled stay filled. The order matters: the interceptor and the SQL
 * function are registered before setup_connection is first called, and the gate opens last.
 */
#include "app/catalog/context_init.h"

#include <memory>
#include <optional>
#include <system_error>

#include "app/catalog/catalog_schema.h"
#include "app/catalog/cipher_intercept.h"
#include "app/catalog/opened_name.h"
#include "core/random.h"
#include "core/utf8.h"
#include "platform/log/log.h"

namespace orvel_depot_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "orvel_depot_lib::context";
// Key custody decodes both hex texts back and refuses any other length, so these two sizes must
// change together with its own. 12 bytes give 24 hex characters, 16 give 32.
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t KEY_MATERIAL_BYTES = 16;

// The path as text; none when it is not valid Unicode text.
std::optional<std::string> path_text(const fs::path& path) {
  std::string text = path.string();
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string not_unicode(const fs::path& path) { return "folder path is not valid Unicode text: " + path.string(); }

constexpr std::string_view NO_RANDOM = "the random generator is not available";

Expected<void, std::string> set_folders(AppContext& ctx, const fs::path& data_dir, const fs::path& local_data_dir,
                                        const fs::path& download_dir, const fs::path& config_dir,
                                        const fs::path& cache_dir, const fs::path& log_dir) {
  const std::pair<SetOnce<std::string>*, const fs::path*> folders[] = {
      {&ctx.local_data_dir, &local_data_dir}, {&ctx.data_dir, &data_dir}, {&ctx.config_dir, &config_dir},
      {&ctx.cache_dir, &cache_dir},           {&ctx.log_dir, &log_dir},   {&ctx.download_dir, &download_dir}};
  for (auto [cell, path] : folders) {
    auto text = path_text(*path);
    if (!text) return not_unicode(*path);
    cell->set(std::move(*text));
  }
  return {};
}

Expected<void, std::string> set_wrapping_values(AppContext& ctx) {
  auto nonce = random_hex(NONCE_BYTES);
  if (!nonce) return std::string(NO_RANDOM);
  ctx.nonce_hex.set(std::move(*nonce));
  // If this second draw fails, the nonce cell is filled but the key material cell is still empty,
  // so key custody keeps refusing to seal a main key.
  auto material = random_hex(KEY_MATERIAL_BYTES);
  if (!material) return std::string(NO_RANDOM);
  ctx.key_material_hex.set(std::move(*material));
  return {};
}

Expected<void, std::string> create_tables(AppContext& ctx) {
  for (const CatalogTable& table : catalog_tables()) {
    // Each table on a connection of its own from the pool, given back before the next.
    auto conn = ctx.db.setup_connection();
    if (!conn) return conn.error().message;
    if (auto made = ensure_table(*conn, table.template_columns(), table.name); !made) {
      return "create table " + std::string(table.name) + " should success: " + made.error().message;
    }
    ensure_indexes(*conn, table);
  }
  return {};
}

}  // namespace

Expected<void, std::string> init_context(AppContext& ctx, const fs::path& data_dir, const fs::path& local_data_dir,
                                         const fs::path& download_dir, const fs::path& config_dir,
                                         const fs::path& cache_dir, const fs::path& log_dir) {
  if (auto r = set_folders(ctx, data_dir, local_data_dir, download_dir, config_dir, cache_dir, log_dir); !r) return r;
  if (auto r = set_wrapping_values(ctx); !r) return r;

  const fs::path database_dir = data_dir / "database";
  std::error_code ignored;  // a folder that cannot be made shows up in the connection test
  fs::create_directories(database_dir, ignored);
  auto file = path_text(database_dir / "data.db");
  if (!file) return not_unicode(database_dir);
  const std::string url = "sqlite://" + *file;
  log::info(TARGET, "database pool init {}", url);

  if (auto r = ctx.db.connect(url); !r) return "setting up the connection pool failed: " + r.error().message;
  // Position 0 puts the cipher ahead of the LogIntercept that the AppContext constructor has
  // already pushed.
  ctx.db.insert_interceptor(0, std::make_shared<cipher_intercept::CipherIntercept>(ctx));
  ctx.db.add_function(opened_name::opened_name_function(ctx));
  // The probe turns an unusable file or folder into a message that names the url. It lives only
  // for this if statement, so it is gone before create_tables asks for connections of its own.
  if (auto probe = ctx.db.setup_connection(); !probe) {
    return "connecting to the database failed (driver sqlite, " + url + "): " + probe.error().message;
  }
  if (auto r = create_tables(ctx); !r) return r;
  // Reached only when all tables were made; each earlier return leaves the gate closed.
  ctx.db.mark_ready();
  return {};
}

std::string init_database_error_text(std::string_view failure) {
  return "init database error: " + std::string(failure);
}

}  // namespace orvel_depot_lib
