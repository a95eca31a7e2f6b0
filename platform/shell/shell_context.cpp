/*
 * Assembles the ShellContext from files embedded in the program: the configuration, the capability
 * that becomes the grant list, and the icon. build_app_context fetches all three before parsing
 * any, then fills the context field by field. Missing keys and wrong types in the configuration
 * surface as JSON exceptions, caught in one place and returned as text. A context is returned only
 * when every step has succeeded.
 */
#include "platform/shell/shell_context.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// The result is a copy of the bytes, so it does not depend on the local bundle, which ends with
// the call.
std::optional<std::string> shell_file(std::string_view key) {
  const AssetBundle files(embedded_shell_files(), {});
  auto bytes = files.get_asset(key);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Accepts exactly three unsigned numbers joined by dots: "0.9.1" gives 0, 9 and 1, while "1.2",
// "1.2.3-beta" and a part too large for 64 bits are refused. The numeric fields of p are written
// only after the whole text has matched.
bool parse_version(PackageIdentity& p) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::string_view rest = p.version;
  for (int i = 0; i < 3; ++i) {
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parts[i]);
    if (ec != std::errc{}) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (i < 2) {
      // Only the first two numbers need a dot after them; whatever follows the third is refused
      // below.
      if (!rest.starts_with('.')) return false;
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty()) return false;
  p.version_major = parts[0];
  p.version_minor = parts[1];
  p.version_patch = parts[2];
  return true;
}

// Keys read with at are required and throw when missing. Those read with value fall back to the
// given default when absent, but still throw when present with another type, null included.
WindowSpec read_window(const json& w) {
  WindowSpec s;
  s.label = w.at("label").get<std::string>();
  s.entry = w.at("url").get<std::string>();
  s.title = w.at("title").get<std::string>();
  s.width = w.at("width").get<int>();
  s.height = w.at("height").get<int>();
  s.center = w.value("center", false);
  s.resizable = w.value("resizable", true);
  s.decorations = w.value("decorations", true);
  s.visible = w.value("visible", true);
  s.focus = w.value("focus", true);
  s.maximized = w.value("maximized", false);
  s.fullscreen = w.value("fullscreen", false);
  s.always_on_top = w.value("alwaysOnTop", false);
  s.drag_drop = w.value("dragDropEnabled", true);
  s.zoom_hotkeys = w.value("zoomHotkeysEnabled", true);
  return s;
}

// PNG stores width and height big-endian at bytes 16..23 of its header chunk.
bool read_png_size(WindowIcon& icon) {
  // The last byte read below is at index 23, so anything shorter must stop here.
  if (icon.png.size() < 24) return false;
  const auto be32 = [&](std::size_t at) {
    // Each byte is widened before its shift, so the top one cannot run into the sign bit of an
    // int. Bytes 0, 0, 1, 0 give 256.
    return (std::uint32_t{icon.png[at]} << 24) | (std::uint32_t{icon.png[at + 1]} << 16) |
           (std::uint32_t{icon.png[at + 2]} << 8) | std::uint32_t{icon.png[at + 3]};
  };
  icon.width = be32(16);
  icon.height = be32(20);
  return true;
}

}  // namespace

Expected<ShellContext, std::string> build_app_context() {
  const auto config_text = shell_file("/config.json");
  const auto capability_text = shell_file("/capabilities/main.json");
  const AssetBundle shell_files(embedded_shell_files(), {});
  auto icon_png = shell_files.get_asset("/icons/icon.png");
  if (!config_text || !capability_text || !icon_png) {
    return Unexpected{std::string("the embedded configuration is incomplete")};
  }
  auto grants = GrantList::parse(*capability_text);
  if (!grants) return Unexpected{"capability main: " + grants.error()};

  // The false argument makes parse return a discarded value instead of throwing, which matters
  // because this call stands outside the try block.
  const json config = json::parse(*config_text, nullptr, false);
  if (config.is_discarded()) return Unexpected{std::string("config.json is not JSON")};
  try {
    ShellContext ctx{.identifier = {}, .package = {}, .window = {}, .security = {},
                     .assets = AssetBundle::embedded(), .default_icon = {}, .grants = std::move(*grants)};
    ctx.identifier = config.at("identifier").get<std::string>();
    ctx.package.product_name = config.at("productName").get<std::string>();
    ctx.package.version = config.at("version").get<std::string>();
    // Only the first window entry is used. An empty list makes at(0) throw, which ends in the
    // catch below.
    ctx.window = read_window(config.at("app").at("windows").at(0));
    // Has to precede read_png_size, which reads the dimensions from these bytes.
    ctx.default_icon.png = std::move(*icon_png);
    if (!parse_version(ctx.package)) return Unexpected{"version " + ctx.package.version + " is not semantic"};
    if (!read_png_size(ctx.default_icon)) return Unexpected{std::string("the window icon is not a PNG")};
    const json& security = config.at("app").at("security");
    // The key must exist; null means there is no policy.
    ctx.security.content_security_policy = !security.at("csp").is_null();
    // assetProtocol itself is required, but a missing enable counts as false.
    ctx.security.asset_protocol = security.at("assetProtocol").value("enable", false);
    return ctx;
  } catch (const json::exception& e) {
    return Unexpected{std::string("config.json: ") + e.what()};
  }
}

}  // namespace orvel_depot_lib::shell
