#include "app/catalog/opened_name.h"

#include "app/catalog/column_cipher.h"
#include "app/catalog/key_custody.h"
#include "core/gcm_siv.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::opened_name {
namespace {

// The cipher a BulkCipherScope of this thread holds; null outside one.
thread_local const column_cipher::ColumnCipher* scoped_cipher = nullptr;

class OpenedName : public db::TextFunction {
 public:
  OpenedName(const AppContext& ctx, bool remember) : ctx_(ctx), cache_(*ctx.column_cipher), remember_(remember) {}

  bool call(std::string_view arg, std::string& out) const override {
    if (!remember_ && scoped_cipher && scoped_cipher->generation == key_generation(ctx_)) {
      return open(scoped_cipher, arg, out);
    }
    auto cipher = cache_.get();
    // A listing asks for the same names again and again; most are answered from memory.
    if (remember_ && cipher && cache_.recall(**cipher, arg, out)) return true;
    return open(cipher ? cipher->get() : nullptr, arg, out);
  }

 private:
  bool open(const column_cipher::ColumnCipher* cipher, std::string_view arg, std::string& out) const {
    // Buffers kept per thread: a listing calls this once per row of a whole folder.
    thread_local Bytes stored;
    thread_local Bytes opened;
    if (!db::parse_byte_list_into(arg, stored)) {
      out.assign(arg);
      return true;
    }
    const Bytes* result = &stored;
    if (cipher && cipher->key.open_into(cipher->nonce, stored, opened)) {
      if (remember_) cache_.remember(*cipher, arg, opened);
      result = &opened;
    }
    out.assign(result->begin(), result->end());
    return true;
  }

  const AppContext& ctx_;
  const column_cipher::ColumnCipherCache& cache_;
  bool remember_;
};

}  // namespace

BulkCipherScope::BulkCipherScope(std::shared_ptr<const column_cipher::ColumnCipher> cipher) : cipher_(std::move(cipher)) {
  scoped_cipher = cipher_.get();
}

BulkCipherScope::~BulkCipherScope() { scoped_cipher = nullptr; }

db::SqlFunction opened_name_function(const AppContext& ctx) {
  return {std::string(FUNCTION_NAME), std::make_shared<const OpenedName>(ctx, true)};
}

db::SqlFunction bulk_opened_name_function(const AppContext& ctx) {
  return {std::string(BULK_FUNCTION_NAME), std::make_shared<const OpenedName>(ctx, false)};
}

}  // namespace orvel_depot_lib::opened_name
