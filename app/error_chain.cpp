/*
 * Hands an AppError's message key and inner error to the shared chain printer.
 */
#include "app/error_chain.h"

#include "core/crypt_util.h"

namespace orvel_depot_lib {

void print_error_chain(const AppError& error) {
  crypt_util::print_error_chain(error.key(), error.source());
}

}  // namespace orvel_depot_lib
