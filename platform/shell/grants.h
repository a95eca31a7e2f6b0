// GrantList: which shell plugin operations ("dialog.open", "event.listen", …) the page of a window may
// call, and the address scope of the HTTP plugin's operations. Made once from the capability data
// compiled into the program; read-only afterwards, so every const function is safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace orvel_depot_lib::shell {

// Address allow and deny entries. An entry matches its own address and every address below it (the
// entry followed by "/", "?" or "#", or anything at all when the entry ends in "/").
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // True when the address matches an allow entry and no deny entry.
  bool allows(std::string_view url) const;
};

class GrantList {
 public:
  // Reads a capability document: {"windows": [...], "permissions": [name | {"identifier", "scope"}],
  // "scopes": {name: {"allow": [text | {"url": text}], "deny": [...]}}}.
  static Expected<GrantList, std::string> parse(std::string_view capability_json);

  // True when the operation is granted to windows whose label is window_label.
  bool allows(std::string_view window_label, std::string_view operation) const;
  // The scope the operation runs under, or nothing.
  const UrlScope* scope_of(std::string_view operation) const;
  std::size_t size() const { return grants_.size(); }

 private:
  struct Grant {
    std::vector<std::string> windows;
    std::optional<std::string> scope;
  };
  std::map<std::string, Grant, std::less<>> grants_;
  std::map<std::string, UrlScope, std::less<>> scopes_;
};

}  // namespace orvel_depot_lib::shell
