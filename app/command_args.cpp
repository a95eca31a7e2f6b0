/*
 * Tells whether a text is a command name by scanning an array built at compile time from the specs
 * in ALL_COMMANDS.
 */
#include "app/command_args.h"

#include <array>

namespace orvel_depot_lib {
namespace {

constexpr auto COMMAND_NAMES = std::apply(
    [](const auto&... spec) { return std::array<std::string_view, COMMAND_COUNT>{spec.name...}; }, ALL_COMMANDS);

}  // namespace

bool is_command_name(std::string_view name) {
  for (auto known : COMMAND_NAMES) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace orvel_depot_lib
