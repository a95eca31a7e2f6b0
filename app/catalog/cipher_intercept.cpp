/*
 * Rewrites byte lists in place around a statement: before replaces plain arguments with sealed
 * ones, and after replaces sealed row values with opened ones. Which statements are touched is
 * decided purely from the SQL text and the statement's flags. The two steps share only the cipher
 * cache and each asks it for the cipher anew, so the key state may differ between them.
 */
#include "app/catalog/cipher_intercept.h"

#include <optional>

#include "core/crypt_util.h"
#include "core/encoding.h"
#include "platform/db/value_text.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::cipher_intercept {
namespace {

// Matching is case-sensitive and literal, so statements must write these keywords in lower case
// with single spaces to be recognised. The two write marks may stand anywhere in the text; the
// select prefix must open it.
constexpr std::string_view INSERT_MARK = "insert into ";
constexpr std::string_view UPDATE_MARK = "update ";
constexpr std::string_view SELECT_PREFIX = "select ";
// The uneven spacing is part of the match: two spaces before mtime and three after. Code that
// builds the sync page query must produce exactly this text.
constexpr std::string_view SYNC_PAGE_MARK = "order by  mtime   asc";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool is_select(std::string_view sql) { return sql.substr(0, SELECT_PREFIX.size()) == SELECT_PREFIX; }

// The bytes of a bound byte list: every element an integer 0..255, or none.
std::optional<Bytes> argument_bytes(const db::DbArray& list) {
  Bytes out;
  out.reserve(list.size());
  for (const auto& element : list) {
    // -1 stands for "not a byte": an element of a non-integer kind leaves it unchanged, and a
    // 64-bit value above 255 is mapped to it, so one range check rejects them all.
    std::int64_t n = -1;
    if (const auto* u = element.get_if<std::uint32_t>()) n = *u;
    else if (const auto* u64 = element.get_if<std::uint64_t>()) n = *u64 > 255 ? -1 : static_cast<std::int64_t>(*u64);
    else if (const auto* i = element.get_if<std::int32_t>()) n = *i;
    else if (const auto* i64 = element.get_if<std::int64_t>()) n = *i64;
    if (n < 0 || n > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// The bytes of a stored list as read back: the low 8 bits of each unsigned element; others left out.
Bytes stored_bytes(const db::DbArray& list) {
  Bytes out;
  out.reserve(list.size());
  for (const auto& element : list) {
    if (const auto* u = element.get_if<std::uint32_t>()) out.push_back(static_cast<std::uint8_t>(*u));
    else if (const auto* u64 = element.get_if<std::uint64_t>()) out.push_back(static_cast<std::uint8_t>(*u64));
  }
  return out;
}

void assign_bytes(db::DbArray& list, ByteView bytes) {
  list.clear();
  list.reserve(bytes.size());
  // Elements are written as unsigned 32-bit integers, a kind stored_bytes accepts when the list is
  // read back.
  for (std::uint8_t b : bytes) list.emplace_back(std::uint32_t{b});
}

bool has_list(const db::DbArray& args) {
  for (const auto& a : args) {
    if (a.kind() == db::DbKind::Array) return true;
  }
  return false;
}

db::DbError unsealable(std::string_view why) { return db::DbError("byte values cannot be sealed: " + std::string(why)); }

}  // namespace

std::string_view CipherIntercept::name() const { return "orvel_depot_lib::cipher_intercept::CipherIntercept"; }

db::DbResult<bool> CipherIntercept::before(const db::StatementContext& ctx, std::string& sql, db::DbArray& args) {
  log::debug(TARGET, "{}| args json {}", sql, db::args_log_json(args));
  const bool write = contains(sql, INSERT_MARK) || contains(sql, UPDATE_MARK);
  if (!write && !is_select(sql)) return true;
  // Sealing these values again would wrap them twice, and one opening on read would not give back
  // the name.
  if (ctx.flags.store_as_received) {
    if (write) log::debug(TARGET, "skip sql {}", sql);
    return true;
  }
  // Checked before asking for the cipher, so statements without byte lists still work while the
  // key is locked.
  if (!has_list(args)) return true;
  auto cipher = cache_.get();
  if (!cipher) {
    if (write) return unsealable(cipher.error());
    return true;  // a lookup while locked compares as given, like every read
  }
  // One buffer serves all arguments, so seal_into has to replace its contents, not append to them.
  Bytes sealed;
  for (auto& arg : args) {
    auto* list = arg.get_if<db::DbArray>();
    if (!list) continue;
    auto plain = argument_bytes(*list);
    if (!plain) {
      if (write) return unsealable("a list argument holds a value that is not a byte");
      continue;
    }
    if (!(**cipher).key.seal_into((**cipher).nonce, *plain, sealed)) {
      log::error(TARGET, "encrypt bytes failed");
      if (write) return unsealable("the cipher refused a value");
      continue;
    }
    // The argument is changed at once. If a later one fails, the earlier ones stay sealed, so args
    // must not be reused for a retry.
    assign_bytes(*list, sealed);
  }
  return true;
}

bool CipherIntercept::after(const db::StatementContext&, const std::string& sql, const db::DbArray& args,
                            db::StatementResult& result) {
  if (!is_select(sql)) return true;
  log::debug(TARGET, "query sql: {}", sql);
  log::debug(TARGET, "args json {}", db::args_log_json(args));
  auto* rows = std::get_if<1>(&result);
  // Leaves alone results that are not rows, the sync page, and failed queries.
  if (!rows || contains(sql, SYNC_PAGE_MARK) || !*rows) return true;
  std::optional<Expected<std::shared_ptr<const column_cipher::ColumnCipher>, std::string>> cipher;  // on the first byte value
  Bytes opened;
  for (auto& row : **rows) {
    for (auto& [column, value] : row.entries()) {
      auto* list = value.get_if<db::DbArray>();
      if (!list) continue;
      // Fetched once and then kept, so all rows of a result are opened under the same key, and a
      // result without lists never asks for it.
      if (!cipher) cipher = cache_.get();
      if (!*cipher) return true;
      const auto& keyed = ***cipher;
      auto done = keyed.key.open_into(keyed.nonce, stored_bytes(*list), opened);
      if (!done) {
        log::error(TARGET, "decrypt bytes failed {}", crypt_util::crypt_error_key(done.error()));
        continue;
      }
      assign_bytes(*list, opened);
    }
  }
  return true;
}

}  // namespace orvel_depot_lib::cipher_intercept
