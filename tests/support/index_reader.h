// Reads the name index back, for tests that check what the program recorded in it: the entry a folder
// and name lead to, and the name and folder an id leads to. Read-only transactions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/catalog/context.h"

namespace orvel_depot_lib::testing {

// (id, status) recorded under folder `pid` and `name`, or none.
std::optional<std::pair<std::string, std::uint8_t>> index_entry_of(const AppContext& ctx, std::string_view pid,
                                                                   std::string_view name);
// (name, pid) recorded for `id`, or none.
std::optional<std::pair<std::string, std::string>> index_name_of(const AppContext& ctx, std::string_view id);

}  // namespace orvel_depot_lib::testing
