#include "platform/http/root_certificates.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

// Bounds of the embedded bundle (see cmake/CaBundle.cmake).
extern "C" const char orvel_ca_bundle_begin[];
extern "C" const char orvel_ca_bundle_end[];

namespace orvel_depot_lib::http {
namespace {

std::shared_ptr<const std::string> embedded_bundle() {
  static const auto bundle =
      std::make_shared<const std::string>(orvel_ca_bundle_begin, orvel_ca_bundle_end - orvel_ca_bundle_begin);
  return bundle;
}

}  // namespace

Expected<std::shared_ptr<const std::string>, std::string> root_certificates() {
  const char* path = std::getenv(CA_FILE_SETTING);
  if (path == nullptr || *path == '\0') return embedded_bundle();

  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::string>> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A configured file that cannot be read must not silently fall back to another set of roots.
  if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Unexpected(std::string("root certificate file cannot be read: ") + path);
  }
  auto pem = std::make_shared<const std::string>(text.str());
  loaded.emplace(path, pem);
  return pem;
}

}  // namespace orvel_depot_lib::http
