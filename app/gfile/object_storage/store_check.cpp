#include "app/gfile/object_storage/store_check.h"

#include <array>
#include <chrono>
#include <fstream>

#include "core/ulid.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::settings::api";

void remove_test_file(const std::filesystem::path& path, const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) log::write(log::Level::Error, TARGET, "remove file " + name + " error " + ec.message());
}

// The failed upload as the log shows it: the error's debug form and, for a refusal, the store's status
// and error code, so that a wrong secret (SignatureDoesNotMatch) reads apart from a wrong access key
// (InvalidAccessKeyId) or a missing bucket (NoSuchBucket). Neither the address nor the keys appear.
std::string failure_text(const AppError& error, const PutRefusal& refusal) {
  std::string out = error.debug();
  if (refusal.status == 0) return out;
  out += "(status " + std::to_string(refusal.status);
  if (!refusal.code.empty()) out += ", " + refusal.code;
  return out + ")";
}

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

Result<bool> verify_store(const StoreAccess& store, const ObjectKeys& keys, const std::filesystem::path& upload_dir,
                          const ProgressSink& progress) {
  const std::string name = new_ulid(now_millis()) + "_tmp";
  const std::filesystem::path path = upload_dir / name;
  {
    std::ofstream create(path, std::ios::binary | std::ios::trunc);
    if (!create) return AppError::io("cannot create the store check's test file");
  }

  bool verdict = true;
  PutRefusal refusal;
  if (auto put = put_object(store, keys, name, path.string(), "", progress, refusal); !put) {
    log::write(log::Level::Error, TARGET, "verify store error " + failure_text(put.error(), refusal));
    verdict = false;
  } else if (auto removed = delete_object(store, keys, name); !removed) {
    log::write(log::Level::Error, TARGET, "delete object " + name + " error " + std::string(removed.error().key()));
  }
  remove_test_file(path, name);
  return verdict;
}

}  // namespace orvel_depot_lib::gfile
