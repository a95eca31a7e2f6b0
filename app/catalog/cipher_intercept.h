// CipherIntercept: keeps the catalog's byte columns sealed at rest without any table code knowing.
//
// It sits first in the catalog handle's interceptor chain. On the way in it seals every byte-list
// argument of statements whose text contains "insert into " or "update " (writes), and of statements
// that begin with "select " (lookups that compare a sealed column with a name). On the way out it opens
// every byte-list value in the rows of statements that begin with "select ", except when the text
// contains "order by  mtime   asc" (the sync push page, whose rows must leave sealed). Sealing is
// AES-256-GCM-SIV under the main key and one fixed nonce (the first 12 bytes of the decoded column
// nonce), so equal names seal equally.
//
// Writes flagged store_as_received (rows applied from a sync reply, already sealed) are stored as they
// are. Any other write whose byte values cannot be sealed — key locked, bad column nonce, a list that is
// not bytes, a cipher failure — fails with a database error instead of storing plaintext. Reads stay
// tolerant: a value that does not open comes back as stored, with one error log line.
//
// Uses the context's column cipher cache, keyed once the key is unlocked and dropped when the key cells
// change (column_cipher.h); while locked it looks at the context afresh for every statement.
// Thread-safe.
#pragma once

#include "app/catalog/column_cipher.h"
#include "app/catalog/context.h"
#include "platform/db/interceptor.h"

namespace orvel_depot_lib::cipher_intercept {

inline constexpr std::string_view TARGET = "orvel_depot_lib::cipher_intercept";

class CipherIntercept : public db::Interceptor {
 public:
  static constexpr std::string_view DEBUG_FORM = "CipherIntercept";

  // The context must outlive the interceptor.
  explicit CipherIntercept(const AppContext& ctx) : cache_(*ctx.column_cipher) {}

  // "orvel_depot_lib::cipher_intercept::CipherIntercept"
  std::string_view name() const override;
  db::DbResult<bool> before(const db::StatementContext& ctx, std::string& sql, db::DbArray& args) override;
  bool after(const db::StatementContext& ctx, const std::string& sql, const db::DbArray& args,
             db::StatementResult& result) override;

 private:
  const column_cipher::ColumnCipherCache& cache_;
};

}  // namespace orvel_depot_lib::cipher_intercept
