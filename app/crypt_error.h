// Passing the errors of the cryptographic helpers up as application errors.
//
// Every CryptError becomes KeyDecryptError, with the CryptError as its inner error (text: the crypt
// message key; debug: the variant name). Pure functions; safe on any thread.
#pragma once

#include <type_traits>
#include <utility>

#include "app/error.h"
#include "core/crypt_error.h"

namespace orvel_depot_lib {

// KeyDecryptError carrying `e` as its source.
AppError key_decrypt_error(crypt_util::CryptError e);

// The value of a crypt helper's outcome, or its error as KeyDecryptError.
template <class T>
Result<T> from_crypt(Expected<T, crypt_util::CryptError> r) {
  if (!r) return key_decrypt_error(r.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace orvel_depot_lib
