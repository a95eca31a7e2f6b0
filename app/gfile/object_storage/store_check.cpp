#include "app/gfile/object_storage/store_check.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <fstream>

#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::settings::api";

void remove_test_file(const std::filesystem::path& path, const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) log::write(log::Level::Error, TARGET, "remove file " + name + " error " + ec.message());
}

}  // namespace

std::string new_ulid() {
  static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::array<unsigned char, 16> bits{};
  for (int i = 0; i < 6; ++i) bits[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  RAND_bytes(bits.data() + 6, 10);
  // 128 bits as 26 five-bit digits, the first digit holding the top 3 bits.
  std::string out(26, '0');
  for (int i = 25, bit = 0; i >= 0; --i, bit += 5) {
    unsigned value = 0;
    for (int b = 0; b < 5 && bit + b < 128; ++b) {
      const int pos = 127 - (bit + b);
      value |= static_cast<unsigned>((bits[pos / 8] >> (7 - pos % 8)) & 1u) << b;
    }
    out[i] = ALPHABET[value];
  }
  return out;
}

Result<bool> verify_store(const StoreAccess& store, const ObjectKeys& keys, const std::filesystem::path& upload_dir,
                          const ProgressSink& progress) {
  const std::string name = new_ulid() + "_tmp";
  const std::filesystem::path path = upload_dir / name;
  {
    std::ofstream create(path, std::ios::binary | std::ios::trunc);
    if (!create) return AppError::io("cannot create the store check's test file");
  }

  bool verdict = true;
  if (auto put = put_object(store, keys, name, path.string(), "", progress); !put) {
    log::write(log::Level::Error, TARGET, "verify store error " + put.error().debug());
    verdict = false;
  } else if (auto removed = delete_object(store, keys, name); !removed) {
    log::write(log::Level::Error, TARGET, "delete object " + name + " error " + std::string(removed.error().key()));
  }
  remove_test_file(path, name);
  return verdict;
}

}  // namespace orvel_depot_lib::gfile
