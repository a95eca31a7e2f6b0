#include "app/catalog/context.h"

#include <memory>

#include "app/catalog/column_cipher.h"
#include "app/catalog/name_order.h"
#include "platform/db/log_intercept.h"

namespace orvel_depot_lib {

AppContext::AppContext()
    : db(db::Database::Gate::Closed),
      column_cipher(std::make_unique<const column_cipher::ColumnCipherCache>(*this)),
      name_order(std::make_unique<const name_order::SnapshotCache>(*this)) {
  // The name order cache is good only while file_info stays as it was read.
  db.watch_changes("file_info");
  db.clear_interceptors();
  db.push_interceptor(std::make_shared<db::LogIntercept>(log::Level::Trace));
}

AppContext::~AppContext() { download_workers.reset(); }

AppContext& ContextAccess::operator*() const {
  // Made once and never torn down: workers may still borrow it while the process exits.
  static AppContext* const instance = new AppContext();
  return *instance;
}

}  // namespace orvel_depot_lib
