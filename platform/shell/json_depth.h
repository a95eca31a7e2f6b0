// A bound on how deeply a JSON text nests, checked on the text before it is parsed.
//
// Parsed values are copied and destroyed by recursion, so a body nested hundreds of thousands of levels
// deep would overflow the stack of whichever thread touches it next; refusing such a text before the
// parse keeps every later copy shallow. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel_depot_lib::shell {

// Far deeper than any command's arguments or event payload, far shallower than a thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// False when arrays and objects of `text` (outside its strings) nest deeper than `max_depth`. Says
// nothing about whether the text is otherwise JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace orvel_depot_lib::shell
