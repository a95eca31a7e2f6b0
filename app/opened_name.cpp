/*
 * Supplies an SQL text function that opens encrypted names inside a query: the argument is parsed
 * as a byte list, then opened with the cached column cipher.
 */
#include "app/opened_name.h"

#include "app/column_cipher.h"
#include "core/gcm_siv.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::opened_name {
namespace {

class OpenedName : public db::TextFunction {
 public:
  explicit OpenedName(const AppContext& ctx) : cache_(ctx) {}

  std::optional<std::string> call(std::string_view arg) const override {
    auto stored = db::parse_byte_list_bytes(arg);
    // Text that is no byte list comes back unchanged.
    if (!stored) return std::string(arg);
    std::string out;
    if (auto cipher = cache_.get(); cipher) {
      thread_local Bytes opened;
      if ((**cipher).key.open_into((**cipher).nonce, *stored, opened)) {
        out.assign(opened.begin(), opened.end());
        return out;
      }
    }
    // Reached without a cipher or when the bytes do not open under it: they are returned as
    // stored, not as an error.
    out.assign(stored->begin(), stored->end());
    return out;
  }

 private:
  column_cipher::ColumnCipherCache cache_;
};

}  // namespace

db::SqlFunction opened_name_function(const AppContext& ctx) {
  return {std::string(FUNCTION_NAME), std::make_shared<const OpenedName>(ctx)};
}

}  // namespace orvel_depot_lib::opened_name
