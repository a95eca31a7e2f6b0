#include "platform/log/quote.h"

namespace orvel_depot_lib::log {

std::string quoted(std::string_view outside) {
  if (outside.size() <= QUOTED_MAX_BYTES) return std::string(outside);
  std::size_t end = QUOTED_MAX_BYTES;
  // Back off to the start of a sequence that does not fit whole (at most three continuation bytes, so
  // text that is no UTF-8 at all is still quoted nearly whole).
  for (int back = 0; back < 3 && (static_cast<unsigned char>(outside[end]) & 0xC0) == 0x80; ++back) --end;
  std::string out(outside.substr(0, end));
  out += "... (" + std::to_string(outside.size()) + " bytes)";
  return out;
}

}  // namespace orvel_depot_lib::log
