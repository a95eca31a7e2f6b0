// Reading a sync server's reply envelope {code, msg, data} into its SyncResultData.
//
// Stand-in until the shared envelope reader lands: code and msg are skipped (the sender never looks at
// them), data is read by the serial reader, and only whitespace may follow the document. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/serial/sync_messages.h"
#include "core/expected.h"

namespace orvel_depot_lib::sync {

// The reply's data, nullopt when it is null or missing; the reader's error text otherwise.
Expected<std::optional<serial::SyncResultData>, std::string> read_sync_reply(std::string_view body);

}  // namespace orvel_depot_lib::sync
