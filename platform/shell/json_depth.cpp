/*
 * Tracks the current bracket depth in one pass over the text, building no values and stopping at
 * the first bracket too deep.
 */
#include "platform/shell/json_depth.h"

namespace orvel_depot_lib::shell {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard above keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return true;
}

}  // namespace orvel_depot_lib::shell
