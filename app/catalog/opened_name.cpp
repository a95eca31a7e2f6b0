#include "app/catalog/opened_name.h"

#include "app/catalog/column_cipher.h"
#include "core/gcm_siv.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::opened_name {
namespace {

class OpenedName : public db::TextFunction {
 public:
  explicit OpenedName(const AppContext& ctx) : cache_(*ctx.column_cipher) {}

  bool call(std::string_view arg, std::string& out) const override {
    auto cipher = cache_.get();
    // A listing asks for the same names again and again; most are answered from memory.
    if (cipher && cache_.recall(**cipher, arg, out)) return true;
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
      cache_.remember(*cipher, arg, opened);
      result = &opened;
    }
    out.assign(result->begin(), result->end());
    return true;
  }

  const column_cipher::ColumnCipherCache& cache_;
};

}  // namespace

db::SqlFunction opened_name_function(const AppContext& ctx) {
  return {std::string(FUNCTION_NAME), std::make_shared<const OpenedName>(ctx)};
}

}  // namespace orvel_depot_lib::opened_name
