#include "core/gcm_siv.h"

#include <gcrypt.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace orvel_depot_lib::crypt_util {
namespace {

using Handle = gcry_cipher_hd_t;

// Handles kept between calls. More threads than slots still work: a call that finds every slot
// taken opens a handle of its own and closes it again when no slot is free to keep it.
// The core count is read once: asking for it costs a file read, and keys are made per statement.
std::size_t pool_size() {
  static const std::size_t size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 64);
  return size;
}

// Spreads threads over the slots so that they rarely meet at the same one.
std::size_t first_slot_of_this_thread(std::size_t slots) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % slots;
}

// A slot of the pool on a cache line of its own: threads that open names at once each take and give
// back their handle at their own slot, and must not take the line from one another at every call.
struct alignas(64) Slot {
  std::atomic<Handle> handle{nullptr};
};

}  // namespace

CipherKey::~CipherKey() {
  sodium_memzero(bytes.data(), bytes.size());
}

bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return gcry_check_version("1.10.0") != nullptr;
    if (gcry_check_version("1.10.0") == nullptr) return false;
    // Keys live in ordinary memory that we wipe ourselves; secure memory would need privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct GcmSivKey::Impl {
  CipherKey key;
  std::size_t slot_count = pool_size();
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(slot_count);

  ~Impl() {
    for (std::size_t i = 0; i < slot_count; ++i) {
      if (Handle h = slots[i].handle.load()) gcry_cipher_close(h);
    }
  }

  Handle open_handle() const {
    if (!gcrypt_ready()) return nullptr;
    Handle h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM_SIV, 0) != 0) return nullptr;
    if (gcry_cipher_setkey(h, key.bytes.data(), key.bytes.size()) != 0) {
      gcry_cipher_close(h);
      return nullptr;
    }
    return h;
  }

  // A handle back in the state right after setkey, or null when none can be made.
  Handle acquire() {
    const std::size_t first = first_slot_of_this_thread(slot_count);
    for (std::size_t i = 0; i < slot_count; ++i) {
      if (Handle h = slots[(first + i) % slot_count].handle.exchange(nullptr, std::memory_order_acquire)) {
        // setiv derives per-nonce keys into the handle; reset brings back the one set by setkey.
        gcry_cipher_reset(h);
        return h;
      }
    }
    return open_handle();
  }

  void release(Handle h) {
    const std::size_t first = first_slot_of_this_thread(slot_count);
    for (std::size_t i = 0; i < slot_count; ++i) {
      Handle empty = nullptr;
      if (slots[(first + i) % slot_count].handle.compare_exchange_strong(empty, h, std::memory_order_release))
        return;
    }
    gcry_cipher_close(h);
  }

  // Runs `step` on a pooled handle; `fail` when no handle can be had or the step fails.
  template <class Step>
  Expected<void, CryptError> with_handle(CryptError fail, Step&& step) {
    Handle h = acquire();
    if (!h) return fail;
    const bool ok = step(h);
    release(h);
    if (!ok) return fail;
    return {};
  }
};

GcmSivKey::GcmSivKey(const CipherKey& key) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
  // One handle made up front, so that the first call costs no more than the others.
  if (Handle h = impl_->open_handle()) impl_->release(h);
}

GcmSivKey::GcmSivKey(GcmSivKey&&) noexcept = default;
GcmSivKey& GcmSivKey::operator=(GcmSivKey&&) noexcept = default;
GcmSivKey::~GcmSivKey() = default;

Expected<void, CryptError> GcmSivKey::seal_into(ByteView nonce, ByteView plaintext, Bytes& out) const {
  constexpr auto FAIL = CryptError::EncryptError;
  if (!impl_ || nonce.size() != NONCE_LEN || plaintext.size() > MAX_PLAINTEXT_LEN) return FAIL;
  const std::size_t n = plaintext.size();
  out.resize(n + TAG_LEN);
  auto r = impl_->with_handle(FAIL, [&](Handle h) {
    return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 && gcry_cipher_final(h) == 0 &&
           gcry_cipher_encrypt(h, out.data(), n, plaintext.data(), n) == 0 &&
           gcry_cipher_gettag(h, out.data() + n, TAG_LEN) == 0;
  });
  if (!r) out.clear();
  return r;
}

Expected<void, CryptError> GcmSivKey::open_into(ByteView nonce, ByteView sealed, Bytes& out) const {
  constexpr auto FAIL = CryptError::DecryptError;
  if (!impl_ || nonce.size() != NONCE_LEN || sealed.size() < TAG_LEN ||
      sealed.size() - TAG_LEN > MAX_PLAINTEXT_LEN) {
    return FAIL;
  }
  const std::size_t n = sealed.size() - TAG_LEN;
  out.resize(n);
  auto r = impl_->with_handle(FAIL, [&](Handle h) {
    return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
           gcry_cipher_set_decryption_tag(h, sealed.data() + n, TAG_LEN) == 0 && gcry_cipher_final(h) == 0 &&
           gcry_cipher_decrypt(h, out.data(), n, sealed.data(), n) == 0;
  });
  if (!r) {
    // A tag that does not verify: the unauthenticated plaintext must not leave this function.
    sodium_memzero(out.data(), out.size());
    out.clear();
  }
  return r;
}

Expected<Bytes, CryptError> GcmSivKey::seal(ByteView nonce, ByteView plaintext) const {
  Bytes out;
  if (auto r = seal_into(nonce, plaintext, out); !r) return r.error();
  return out;
}

Expected<Bytes, CryptError> GcmSivKey::open(ByteView nonce, ByteView sealed) const {
  Bytes out;
  if (auto r = open_into(nonce, sealed, out); !r) return r.error();
  return out;
}

}  // namespace orvel_depot_lib::crypt_util
