#include "app/serial/json_tree.h"

namespace orvel_depot_lib::serial {

void append_json_tree(std::string& out, const nlohmann::ordered_json& tree) {
  try {
    out += tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    // With replacement no text can fail; anything else the tree could hold is written as absent.
    out += "null";
  }
}

}  // namespace orvel_depot_lib::serial
