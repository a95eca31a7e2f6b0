// The password gate: every start after the first run stays locked until the password the user types
// verifies against the check value stored at set-up; then the main key is derived from it and the
// context unlocked for the rest of the process.
//
// The gate never writes to the catalog and never logs the password. Any number of checks may run at
// once: the context keeps the first key and column nonce that any of them stores.
#pragma once

#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "core/expected.h"

namespace orvel_depot_lib::settings {

inline constexpr std::string_view PASSWORD_INCORRECT = "settings.error.password.incorrect";

// True once `password` verified and the context holds a main key; otherwise the message key of the
// failure: PASSWORD_INCORRECT, "error.db", "error.hex.decode.setting.password", or the key of a failed
// derivation. A failure leaves the context as it was.
Expected<bool, std::string> validate_password(AppContext& ctx, std::string password);

}  // namespace orvel_depot_lib::settings
