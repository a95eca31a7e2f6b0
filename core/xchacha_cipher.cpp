#include "core/xchacha_cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace orvel_depot_lib {
namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == XChaChaCipher::KEY_LEN);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == XChaChaCipher::NONCE_LEN);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == XChaChaCipher::TAG_LEN);
static_assert(crypto_core_hchacha20_OUTPUTBYTES == XChaChaCipher::KEY_LEN);

// OpenSSL takes lengths as int: longer messages go through in pieces of this size.
constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;

// The process's ChaCha20-Poly1305 implementation, fetched once; null when OpenSSL has none.
EVP_CIPHER* chacha_poly() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// The subkey the inner ChaCha20-Poly1305 runs under, kept for the next message: the segments of one
// chunk share the key and the first 16 bytes of their nonces, and so their subkey.
struct Subkey {
  std::array<std::uint8_t, XChaChaCipher::KEY_LEN> key{};
  std::array<std::uint8_t, XChaChaCipher::KEY_LEN + 16> made_from{};
  bool made = false;

  Subkey() = default;
  Subkey(const Subkey&) = delete;
  Subkey& operator=(const Subkey&) = delete;
  ~Subkey() {
    sodium_memzero(key.data(), key.size());
    sodium_memzero(made_from.data(), made_from.size());
  }

  const std::uint8_t* of(const std::uint8_t* outer_key, const std::uint8_t* nonce) {
    std::array<std::uint8_t, XChaChaCipher::KEY_LEN + 16> from;
    std::memcpy(from.data(), outer_key, XChaChaCipher::KEY_LEN);
    std::memcpy(from.data() + XChaChaCipher::KEY_LEN, nonce, 16);
    if (!made || sodium_memcmp(from.data(), made_from.data(), from.size()) != 0) {
      crypto_core_hchacha20(key.data(), nonce, outer_key, nullptr);
      made_from = from;
      made = true;
    }
    sodium_memzero(from.data(), from.size());
    return key.data();
  }
};

// The 12-byte nonce of the inner ChaCha20-Poly1305: four zero bytes and the last 8 of the outer nonce.
std::array<std::uint8_t, 12> inner_nonce(const std::uint8_t* nonce) {
  std::array<std::uint8_t, 12> inner{};
  std::memcpy(inner.data() + 4, nonce + 16, 8);
  return inner;
}

}  // namespace

struct XChaChaCipher::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool cipher_set = false;
  Subkey subkey;

  State() : ctx(chacha_poly() != nullptr ? EVP_CIPHER_CTX_new() : nullptr) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_CIPHER_CTX_free(ctx); }  // frees and cleanses the key state

  // Keys the context for one message, to seal (`encrypt`) or to open; false when OpenSSL cannot.
  bool begin(const std::uint8_t* key, const std::uint8_t* nonce, bool encrypt) {
    if (ctx == nullptr) return false;
    const int enc = encrypt ? 1 : 0;
    if (!cipher_set) {
      if (EVP_CipherInit_ex(ctx, chacha_poly(), nullptr, nullptr, nullptr, enc) != 1) return false;
      cipher_set = true;
    }
    const auto inner = inner_nonce(nonce);
    return EVP_CipherInit_ex(ctx, nullptr, nullptr, subkey.of(key, nonce), inner.data(), enc) == 1;
  }

  // Runs the message through the keyed context.
  bool update(ByteView in, std::uint8_t* out) {
    for (std::size_t done = 0; done < in.size();) {
      const std::size_t n = std::min(in.size() - done, MAX_PIECE);
      int written = 0;
      if (EVP_CipherUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n)) != 1 ||
          static_cast<std::size_t>(written) != n) {
        return false;
      }
      done += n;
    }
    return true;
  }
};

XChaChaCipher::XChaChaCipher() : state_(std::make_unique<State>()) {}
XChaChaCipher::XChaChaCipher(XChaChaCipher&&) noexcept = default;
XChaChaCipher& XChaChaCipher::operator=(XChaChaCipher&&) noexcept = default;
XChaChaCipher::~XChaChaCipher() = default;

void XChaChaCipher::seal(const std::uint8_t* key, const std::uint8_t* nonce, ByteView plain,
                         std::uint8_t* out, std::uint8_t* tag) {
  int tail = 0;
  if (state_->begin(key, nonce, true) && state_->update(plain, out) &&
      EVP_EncryptFinal_ex(state_->ctx, out + plain.size(), &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(state_->ctx, EVP_CTRL_AEAD_GET_TAG, TAG_LEN, tag) == 1) {
    return;
  }
  // OpenSSL failed (it has no such cipher, or ran out of memory): the same bytes from libsodium. The
  // failure leaves nothing in the thread's OpenSSL error queue for the next TLS call to find.
  ERR_clear_error();
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out, tag, nullptr, plain.data(), plain.size(), nullptr,
                                                      0, nullptr, nonce, key);
}

bool XChaChaCipher::open(const std::uint8_t* key, const std::uint8_t* nonce, ByteView sealed,
                         const std::uint8_t* tag, std::uint8_t* out) {
  if (!state_->begin(key, nonce, false)) {
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed.data(), sealed.size(),
                                                               tag, nullptr, 0, nonce, key) == 0;
  }
  // OpenSSL decrypts before it checks the tag: what it wrote is wiped unless the tag verifies.
  int tail = 0;
  const bool opened =
      state_->update(sealed, out) &&
      EVP_CIPHER_CTX_ctrl(state_->ctx, EVP_CTRL_AEAD_SET_TAG, TAG_LEN, const_cast<std::uint8_t*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(state_->ctx, out + sealed.size(), &tail) == 1;
  if (!opened) {
    ERR_clear_error();
    if (!sealed.empty()) sodium_memzero(out, sealed.size());
  }
  return opened;
}

}  // namespace orvel_depot_lib
