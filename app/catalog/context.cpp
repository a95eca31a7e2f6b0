#include "app/catalog/context.h"

#include <memory>

#include "app/catalog/column_cipher.h"
#include "platform/db/log_intercept.h"

namespace orvel_depot_lib {

AppContext::AppContext()
    : db(db::Database::Gate::Closed), column_cipher(std::make_unique<const column_cipher::ColumnCipherCache>(*this)) {
  db.clear_interceptors();
  db.push_interceptor(std::make_shared<db::LogIntercept>(log::Level::Trace));
}

AppContext::~AppContext() = default;

AppContext& ContextAccess::operator*() const {
  // Made once and never torn down: workers may still borrow it while the process exits.
  static AppContext* const instance = new AppContext();
  return *instance;
}

}  // namespace orvel_depot_lib
