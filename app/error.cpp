/*
 * Turns an AppErrorKind into its name, message key and inner-error flag through a table generated
 * from the ORVEL_APP_ERRORS list. The enum expands from the same list, so a kind's numeric value
 * is its row, and AppError's accessors go through the same lookups as the free functions.
 */
#include "app/error.h"

#include <array>

namespace orvel_depot_lib {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view key;
  bool inner;
};

// Adding a kind without raising APP_ERROR_KIND_COUNT stops compilation here, because the array
// gets too many initializers.
constexpr std::array<KindInfo, APP_ERROR_KIND_COUNT> KINDS = {{
#define ORVEL_X(name, key, inner) {#name, key, inner},
    ORVEL_APP_ERRORS(ORVEL_X)
#undef ORVEL_X
}};

const KindInfo& info(AppErrorKind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view app_error_key(AppErrorKind kind) { return info(kind).key; }
std::string_view app_error_name(AppErrorKind kind) { return info(kind).name; }
bool app_error_has_inner(AppErrorKind kind) { return info(kind).inner; }

AppError AppError::db(std::string message) {
  return AppError(AppErrorKind::Db, ErrorSource::message(std::move(message)));
}

AppError AppError::io(std::string message) {
  return AppError(AppErrorKind::IOError, ErrorSource::message(std::move(message)));
}

std::string_view AppError::key() const { return app_error_key(kind_); }
std::string_view AppError::name() const { return app_error_name(kind_); }

// An error without an inner one gives just "FileNotExists"; with one, its debug text follows as
// "Db(...)".
std::string AppError::debug() const {
  std::string out(name());
  if (inner_) {
    out += '(';
    out += inner_->debug;
    out += ')';
  }
  return out;
}

}  // namespace orvel_depot_lib
