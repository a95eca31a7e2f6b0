/*
 * Looks up an error's two fixed texts in one table by enum value, and pairs them in a newly
 * allocated ErrorSource that has no cause.
 */
#include "core/crypt_error.h"

#include <array>

namespace orvel_depot_lib::crypt_util {
namespace {

struct Info {
  std::string_view name;
  std::string_view key;
};

// Indexed by the numeric value of CryptError, so rows must keep the enum's order: DecryptError is
// 5 and reads the sixth row. A missing last row would still compile and give empty texts.
constexpr std::array<Info, CRYPT_ERROR_COUNT> INFOS = {{
    {"PasswordNotMatchError", "error.crypt.password.not.match"},
    {"PasswordHexDecodeError", "error.crypt.password.hex.decode"},
    {"PasswordHashError", "error.crypt.password.hash"},
    {"EncryptError", "error.crypt.encrypt"},
    {"DecryptHexDecodeError", "error.crypt.decrypt.hex.decode"},
    {"DecryptError", "error.crypt.decrypt"},
}};

}  // namespace

std::string_view crypt_error_key(CryptError e) {
  return INFOS[static_cast<std::size_t>(e)].key;
}
std::string_view crypt_error_name(CryptError e) {
  return INFOS[static_cast<std::size_t>(e)].name;
}

std::shared_ptr<const ErrorSource> crypt_error_source(CryptError e) {
  auto s = std::make_shared<ErrorSource>();
  s->text = crypt_error_key(e);
  s->debug = crypt_error_name(e);
  return s;
}

}  // namespace orvel_depot_lib::crypt_util
