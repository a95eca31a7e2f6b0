// ShellContext: the fixed description of the application that the shell needs before it opens its
// window — identity, the window "main", security with the asset scope, the embedded interface, the
// default icon and the grant list. Built once at start-up from data compiled into the program (ui/shell);
// read-only afterwards and shared by the shell's threads without locks.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/expected.h"
#include "platform/shell/asset_bundle.h"
#include "platform/shell/grants.h"

namespace orvel_depot_lib::shell {

struct PackageIdentity {
  std::string product_name;  // "Orvel Depot"; the log file is named after it
  std::string version;       // "0.9.1"
  std::uint64_t version_major = 0, version_minor = 0, version_patch = 0;
};

struct WindowSpec {
  std::string label;      // "main"
  std::string entry;      // the entry page of the embedded assets, "index.html"
  std::string title;      // "欧维空间"
  int width = 0;          // logical pixels
  int height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool drag_drop = true;      // files dropped on the window are reported, never opened
  bool zoom_hotkeys = false;  // page zoom by keyboard and wheel
};

struct SecuritySpec {
  bool content_security_policy = false;  // none is sent
  bool asset_protocol = true;            // scope: the data, local data and cache folders
};

// The default window icon: a PNG of the picture that is also the page icon.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes png;
};

struct ShellContext {
  std::string identifier;  // "com.orvel.depot"
  PackageIdentity package;
  WindowSpec window;
  SecuritySpec security;
  AssetBundle assets;
  WindowIcon default_icon;
  GrantList grants;
};

// Builds the context from the compiled-in configuration. Fails only when that data is broken, which
// the build's own tests rule out; the text says what is wrong.
Expected<ShellContext, std::string> build_app_context();

}  // namespace orvel_depot_lib::shell
