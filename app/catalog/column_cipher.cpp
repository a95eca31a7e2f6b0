#include "app/catalog/column_cipher.h"

#include "app/catalog/key_custody.h"
#include "core/crypt_util.h"
#include "core/encoding.h"

namespace orvel_depot_lib::column_cipher {

Expected<ColumnCipher, std::string> make_column_cipher(const AppContext& ctx) {
  const std::string* nonce_text = ctx.column_nonce.get();
  if (!nonce_text) return Unexpected(std::string("the main key is locked"));
  auto nonce = base64_decode(*nonce_text);
  if (!nonce || nonce->size() < crypt_util::NONCE_LEN || nonce->size() > 16) {
    return Unexpected(std::string("the column nonce is not 12 to 16 bytes of base64"));
  }
  nonce->resize(crypt_util::NONCE_LEN);
  auto main_key = get_main_secret_key(ctx);
  if (!main_key) return Unexpected(std::string("the main key cannot be opened"));
  auto key = crypt_util::keyed_cipher(main_key->bytes);
  if (!key) return Unexpected(std::string("the column key cannot be made"));
  return ColumnCipher{std::move(*key), std::move(*nonce)};
}

Expected<std::shared_ptr<const ColumnCipher>, std::string> ColumnCipherCache::get() const {
  std::lock_guard lock(mu_);
  // Read before keying: a reset while the cipher is made leaves it under the old generation, dropped
  // on the next request.
  const std::uint64_t generation = key_generation(ctx_);
  if (cipher_ && generation_ == generation) return cipher_;
  cipher_.reset();
  auto made = make_column_cipher(ctx_);
  if (!made) return Unexpected(made.error());
  cipher_ = std::make_shared<const ColumnCipher>(std::move(*made));
  generation_ = generation;
  return cipher_;
}

}  // namespace orvel_depot_lib::column_cipher
