/*
 * Answers from whether the context's key cell is set, without opening the key.
 */
#include "app/key_custody.h"

namespace orvel_depot_lib {

bool is_main_secret_key_missing(const AppContext& ctx) { return !ctx.main_secret_key.is_set(); }

bool is_main_secret_key_missing() { return is_main_secret_key_missing(*CONTEXT); }

}  // namespace orvel_depot_lib
