#include "app/catalog/column_cipher.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/catalog/context.h"
#include "app/catalog/key_custody.h"
#include "core/crypt_util.h"
#include "core/encoding.h"

namespace orvel_depot_lib::column_cipher {
namespace {

constexpr std::size_t SHARDS = 16;
constexpr std::size_t SHARD_LIMIT = OPENED_NAMES_LIMIT / SHARDS;
constexpr std::size_t SHARD_ARENA_LIMIT = OPENED_NAMES_BYTES_LIMIT / SHARDS;

using Digest = std::array<std::uint8_t, crypto_shorthash_siphashx24_BYTES>;

// One remembered name: its stored text's digest (as two words, never both zero) and where its opened
// form lies in the shard's arena.
struct Slot {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  bool empty() const { return lo == 0 && hi == 0; }
};

struct Words {
  std::uint64_t lo;
  std::uint64_t hi;
};

Words words_of(const Digest& d) {
  Words w;
  std::memcpy(&w.lo, d.data(), sizeof w.lo);
  std::memcpy(&w.hi, d.data() + sizeof w.lo, sizeof w.hi);
  w.lo |= 1;  // an empty slot is all zeros
  return w;
}

void wipe_text(std::string& text) { sodium_memzero(text.data(), text.size()); }

}  // namespace

Expected<ColumnCipher, std::string> make_column_cipher(const AppContext& ctx) {
  const std::uint64_t generation = key_generation(ctx);
  const std::string* nonce_text = ctx.column_nonce.get();
  if (!nonce_text) return Unexpected(std::string("the main key is locked"));
  auto nonce = base64_decode(*nonce_text);
  if (!nonce || nonce->size() < crypt_util::NONCE_LEN || nonce->size() > 16) {
    return Unexpected(std::string("the column nonce is not 12 to 16 bytes of base64"));
  }
  nonce->resize(crypt_util::NONCE_LEN);
  auto main_key = get_main_secret_key(ctx);
  if (!main_key) return Unexpected(std::string("the main key cannot be opened"));
  // Every byte column is sealed under this one nonce: the key derives its per-nonce keys once.
  auto key = crypt_util::keyed_cipher(main_key->bytes, *nonce);
  if (!key) return Unexpected(std::string("the column key cannot be made"));
  return ColumnCipher{std::move(*key), std::move(*nonce), generation};
}

// The remembered names, in shards that lock apart so that concurrent listings rarely wait on each
// other. A shard holds the names of one key generation only: entries of an older one are wiped before
// a newer one is stored, and a wipe raises every shard to the current generation so that a statement
// still running under the old key cannot store into it afterwards.
// The remembered names, in shards that lock apart so that concurrent listings rarely wait on each
// other. A shard is an open-addressing table of digests over an arena of the opened names: names are
// appended in the order a listing first meets them, so the next listing of that folder reads the arena
// front to back. A shard holds the names of one key generation only: entries of an older one are wiped
// before a newer one is stored, and a wipe raises every shard to the current generation so that a
// statement still running under the old key cannot store into it afterwards.
struct ColumnCipherCache::Names {
  struct Shard {
    std::mutex mu;
    std::uint64_t generation = 0;
    std::vector<Slot> slots;  // a power of two in size, at most three quarters used
    std::string arena;
    std::size_t used = 0;

    const Slot* find(Words w) const {
      if (slots.empty()) return nullptr;
      const std::size_t mask = slots.size() - 1;
      for (std::size_t i = w.lo & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.empty()) return nullptr;
        if (slot.lo == w.lo && slot.hi == w.hi) return &slot;
      }
    }

    void place(const Slot& entry) {
      const std::size_t mask = slots.size() - 1;
      std::size_t i = entry.lo & mask;
      while (!slots[i].empty()) i = (i + 1) & mask;
      slots[i] = entry;
    }

    void insert(Words w, ByteView name) {
      if (find(w)) return;
      if ((used + 1) * 4 > slots.size() * 3) {
        std::vector<Slot> old(std::max<std::size_t>(64, slots.size() * 2));
        old.swap(slots);
        for (const Slot& s : old) {
          if (!s.empty()) place(s);
        }
      }
      place({w.lo, w.hi, static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(name.size())});
      arena.append(reinterpret_cast<const char*>(name.data()), name.size());
      ++used;
    }

    void clear() {
      wipe_text(arena);
      arena.clear();
      slots.clear();
      used = 0;
    }
  };

  std::array<std::uint8_t, crypto_shorthash_siphashx24_KEYBYTES> secret{};
  std::array<Shard, SHARDS> shards;

  Names() { randombytes_buf(secret.data(), secret.size()); }
  ~Names() {
    for (auto& shard : shards) shard.clear();
    sodium_memzero(secret.data(), secret.size());
  }

  Digest digest_of(std::string_view stored) const {
    Digest d;
    crypto_shorthash_siphashx24(d.data(), reinterpret_cast<const unsigned char*>(stored.data()), stored.size(),
                                secret.data());
    return d;
  }
  Shard& shard_of(const Digest& d) { return shards[d[crypto_shorthash_siphashx24_BYTES - 1] % SHARDS]; }
};

ColumnCipherCache::ColumnCipherCache(const AppContext& ctx) : ctx_(ctx), names_(std::make_unique<Names>()) {}

ColumnCipherCache::~ColumnCipherCache() = default;

Expected<std::shared_ptr<const ColumnCipher>, std::string> ColumnCipherCache::get() const {
  std::lock_guard lock(mu_);
  // make_column_cipher reads the generation before the cells: a reset while the cipher is made leaves
  // it under the old generation, dropped on the next request.
  if (cipher_ && cipher_->generation == key_generation(ctx_)) return cipher_;
  cipher_.reset();
  auto made = make_column_cipher(ctx_);
  if (!made) return Unexpected(made.error());
  cipher_ = std::make_shared<const ColumnCipher>(std::move(*made));
  return cipher_;
}

bool ColumnCipherCache::recall(const ColumnCipher& cipher, std::string_view stored, std::string& opened) const {
  const Digest d = names_->digest_of(stored);
  auto& shard = names_->shard_of(d);
  std::lock_guard lock(shard.mu);
  if (shard.generation != cipher.generation) return false;
  const Slot* slot = shard.find(words_of(d));
  if (!slot) return false;
  opened.assign(shard.arena, slot->offset, slot->length);
  return true;
}

void ColumnCipherCache::remember(const ColumnCipher& cipher, std::string_view stored, ByteView opened) const {
  const Digest d = names_->digest_of(stored);
  auto& shard = names_->shard_of(d);
  std::lock_guard lock(shard.mu);
  if (cipher.generation < shard.generation) return;
  if (cipher.generation > shard.generation || shard.used >= SHARD_LIMIT ||
      shard.arena.size() + opened.size() > SHARD_ARENA_LIMIT) {
    shard.clear();
    shard.generation = cipher.generation;
  }
  shard.insert(words_of(d), opened);
}

void ColumnCipherCache::wipe() const {
  const std::uint64_t generation = key_generation(ctx_);
  {
    std::lock_guard lock(mu_);
    cipher_.reset();
  }
  for (auto& shard : names_->shards) {
    std::lock_guard lock(shard.mu);
    shard.clear();
    if (shard.generation < generation) shard.generation = generation;
  }
}

bool ColumnCipherCache::holds_cipher() const {
  std::lock_guard lock(mu_);
  return cipher_ != nullptr;
}

std::size_t ColumnCipherCache::remembered() const {
  std::size_t n = 0;
  for (auto& shard : names_->shards) {
    std::lock_guard lock(shard.mu);
    n += shard.used;
  }
  return n;
}

}  // namespace orvel_depot_lib::column_cipher
