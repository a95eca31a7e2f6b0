// CryptError: the errors of the cryptographic helpers.
//
// Its text form is the message key, its debug form the variant name; it never carries a cause.
// Plain values; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error_source.h"

namespace orvel_depot_lib::crypt_util {

enum class CryptError : std::uint8_t {
  PasswordNotMatchError,
  PasswordHexDecodeError,
  PasswordHashError,
  EncryptError,
  DecryptHexDecodeError,
  DecryptError,
};

inline constexpr std::size_t CRYPT_ERROR_COUNT = 6;

// The message key ("error.crypt.decrypt").
std::string_view crypt_error_key(CryptError e);
// The variant name ("DecryptError").
std::string_view crypt_error_name(CryptError e);
// The error as the inner error of another error: text = key, debug = name, no further source.
std::shared_ptr<const ErrorSource> crypt_error_source(CryptError e);

}  // namespace orvel_depot_lib::crypt_util
