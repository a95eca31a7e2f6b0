// The root certification authorities that outgoing TLS connections trust.
//
// By default the set built into the program (Debian's CA bundle, embedded at build time), never the
// operating system's store. The environment setting ORVEL_DEPOT_CA_FILE names a PEM file that replaces
// it (tests point it at their own test CA). Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "core/expected.h"

namespace orvel_depot_lib::http {

inline constexpr const char* CA_FILE_SETTING = "ORVEL_DEPOT_CA_FILE";

// The PEM text of the trusted roots, or a message when the configured file cannot be read. The file is read
// once per path and kept.
Expected<std::shared_ptr<const std::string>, std::string> root_certificates();

}  // namespace orvel_depot_lib::http
