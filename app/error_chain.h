// Printing an application error with its causes, for failures whose cause matters for diagnosis.
//
// Safe on any thread; lines of concurrent callers may interleave.
#pragma once

#include "app/error.h"

namespace orvel_depot_lib {

// Writes "error: <message key>\n" to standard error, then one such line per inner error down the
// source chain. Write failures are ignored.
void print_error_chain(const AppError& error);

}  // namespace orvel_depot_lib
