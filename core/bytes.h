// Byte strings: Bytes owns, ByteView borrows. Shared by the crypto helpers, rows and the database layer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvel_depot_lib {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace orvel_depot_lib
