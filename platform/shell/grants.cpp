/*
 * Turns a capability document into lookup tables and answers from them which window may call which
 * operation and which addresses it may reach. Parsing stops at the first malformed part and
 * returns its error, so a partly read list is never handed out. Scopes are read before permissions
 * because each permission's scope name is checked against them, and scope_of relies on that check.
 */
#include "platform/shell/grants.h"

#include <nlohmann/json.hpp>

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// Matches whole address parts, not bare prefixes. An entry ending in /v1 accepts /v1, /v1/a and
// /v1?q=2, but not /v10, where the character after the entry is 0. An entry ending in a slash
// needs no such check.
bool entry_matches(std::string_view entry, std::string_view url) {
  if (!url.starts_with(entry)) return false;
  if (url.size() == entry.size() || entry.ends_with('/')) return true;
  const char next = url[entry.size()];
  return next == '/' || next == '?' || next == '#';
}

Expected<std::vector<std::string>, std::string> read_entries(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return Unexpected{std::string("scope entries must be a list")};
  for (const auto& e : list) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_object() && e.size() == 1 && e.contains("url") && e["url"].is_string()) {
      out.push_back(e["url"].get<std::string>());
    } else {
      return Unexpected{std::string("a scope entry must be a text or {\"url\": text}")};
    }
  }
  return out;
}

}  // namespace

bool UrlScope::allows(std::string_view url) const {
  // Deny entries are tried first, so they win whatever the allow list says. An address in neither
  // list is refused, and an empty allow list permits nothing.
  for (const auto& d : deny) {
    if (entry_matches(d, url)) return false;
  }
  for (const auto& a : allow) {
    if (entry_matches(a, url)) return true;
  }
  return false;
}

Expected<GrantList, std::string> GrantList::parse(std::string_view capability_json) {
  // The false argument turns off exceptions: malformed text gives a discarded value, tested on the
  // next line.
  const json doc = json::parse(capability_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Unexpected{std::string("capability is not a JSON object")};
  const auto windows = doc.find("windows");
  const auto permissions = doc.find("permissions");
  if (windows == doc.end() || !windows->is_array() || permissions == doc.end() || !permissions->is_array()) {
    return Unexpected{std::string("capability needs the lists windows and permissions")};
  }
  // The window labels apply to the whole document, so this grant is copied for each permission
  // below.
  Grant base;
  for (const auto& w : *windows) {
    if (!w.is_string()) return Unexpected{std::string("window labels must be texts")};
    base.windows.push_back(w.get<std::string>());
  }
  GrantList list;
  if (const auto scopes = doc.find("scopes"); scopes != doc.end()) {
    if (!scopes->is_object()) return Unexpected{std::string("scopes must be an object")};
    for (const auto& [name, body] : scopes->items()) {
      if (!body.is_object()) return Unexpected{"scope " + name + " must be an object"};
      UrlScope scope;
      // A missing list counts as an empty one.
      auto allow = read_entries(body.value("allow", json::array()));
      auto deny = read_entries(body.value("deny", json::array()));
      if (!allow) return Unexpected{allow.error()};
      if (!deny) return Unexpected{deny.error()};
      scope.allow = std::move(*allow);
      scope.deny = std::move(*deny);
      list.scopes_.emplace(name, std::move(scope));
    }
  }
  for (const auto& p : *permissions) {
    Grant grant = base;
    std::string name;
    if (p.is_string()) {
      name = p.get<std::string>();
    } else if (p.is_object() && p.contains("identifier") && p["identifier"].is_string()) {
      name = p["identifier"].get<std::string>();
      if (p.contains("scope")) {
        if (!p["scope"].is_string() || !list.scopes_.contains(p["scope"].get<std::string>())) {
          return Unexpected{"permission " + name + " names an unknown scope"};
        }
        grant.scope = p["scope"].get<std::string>();
      }
    } else {
      return Unexpected{std::string("a permission must be a text or {\"identifier\", \"scope\"}")};
    }
    // emplace keeps the first entry and reports false for a repeated name, which would otherwise
    // silently lose the second scope.
    if (!list.grants_.emplace(name, std::move(grant)).second) {
      return Unexpected{"permission " + name + " is listed twice"};
    }
  }
  return list;
}

bool GrantList::allows(std::string_view window_label, std::string_view operation) const {
  const auto it = grants_.find(operation);
  if (it == grants_.end()) return false;
  for (const auto& pattern : it->second.windows) {
    if (pattern == window_label) return true;  // labels are exact: no grant uses a wildcard
  }
  return false;
}

const UrlScope* GrantList::scope_of(std::string_view operation) const {
  const auto it = grants_.find(operation);
  if (it == grants_.end() || !it->second.scope) return nullptr;
  // The lookup needs no end check because parse accepted only known scope names. The pointer
  // refers into this list and must not outlive it.
  return &scopes_.find(*it->second.scope)->second;
}

}  // namespace orvel_depot_lib::shell
