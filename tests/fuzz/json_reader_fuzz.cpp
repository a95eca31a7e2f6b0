// libFuzzer target for the readers of outside JSON: rows, sync reply envelopes. Any input must give a
// value or an error, never a crash; an accepted row must read back equal after writing it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/response.h"
#include "app/serial/rows.h"

using namespace orvel_depot_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto row = serial::deserialize_row_json<serial::FileInfo>(text)) {
    auto again = serial::deserialize_row_json<serial::FileInfo>(serial::serialize_row_json(*row));
    if (!again || !(*again == *row)) std::abort();
  }
  static_cast<void>(serial::deserialize_row_json<serial::StoreInfo>(text));
  static_cast<void>(read_sync_reply(ByteView(data, size)));
  return 0;
}
