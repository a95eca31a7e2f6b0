/*
 * Pins the compiled-in application context: its identity, window settings, icon size, and the
 * operations and URL scopes granted to the window labelled "main". The last test feeds
 * GrantList::parse hand-written documents to show which are refused and how allow and deny entries
 * combine. A deliberate change to the built-in configuration has to be matched by the literals
 * here.
 */
#include "platform/shell/shell_context.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::shell {
namespace {

TEST(ShellContext, DescribesTheApplicationAndItsWindow) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->identifier, "com.orvel.depot");
  EXPECT_EQ(ctx->package.product_name, "Orvel Depot");
  EXPECT_EQ(ctx->package.version, "0.9.1");
  // The numeric parts come from the version text: 0.9.1 gives minor 9 and patch 1.
  EXPECT_EQ(ctx->package.version_minor, 9u);
  EXPECT_EQ(ctx->package.version_patch, 1u);
  const WindowSpec& w = ctx->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.entry, "index.html");
  EXPECT_EQ(w.title, "欧维空间");
  EXPECT_EQ(w.width, 600);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.drag_drop);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.zoom_hotkeys);
  EXPECT_FALSE(ctx->security.content_security_policy);
  EXPECT_TRUE(ctx->security.asset_protocol);
  EXPECT_EQ(ctx->default_icon.width, 256u);
  // The icon is not square, so swapping width and height would show.
  EXPECT_EQ(ctx->default_icon.height, 250u);
}

TEST(ShellContext, GrantsNinetyNineOperationsToWindowMainOnly) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  const GrantList& g = ctx->grants;
  EXPECT_EQ(g.size(), 99u);
  for (const char* op : {"dialog.open", "path.resolve_directory", "event.listen", "event.unlisten",
                         "http.fetch_open", "http.fetch_send", "http.fetch_read_body", "window.close",
                         "window.start_dragging", "webview.internal_toggle_devtools", "os.platform"}) {
    EXPECT_TRUE(g.allows("main", op)) << op;
    EXPECT_FALSE(g.allows("other", op)) << op;
  }
  // These are refused even for "main": an operation is denied unless it is listed, and the empty
  // name is no exception.
  for (const char* op : {"window.set_size", "window.set_position", "window.set_title", "window.show",
                         "window.set_focus", "webview.set_webview_size", "fs.read_file", "shell.open", ""}) {
    EXPECT_FALSE(g.allows("main", op)) << op;
  }
  // dialog.open is granted without a scope, which is reported as nullptr; callers must check
  // before using the result.
  EXPECT_EQ(g.scope_of("dialog.open"), nullptr);
  const UrlScope* http = g.scope_of("http.fetch_open");
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(http->allows("https://example.com/"));
  EXPECT_TRUE(http->allows("http://localhost:3003"));
  EXPECT_TRUE(http->allows("http://localhost:3003/sync"));
  EXPECT_FALSE(http->allows("http://localhost:30030"));
  EXPECT_FALSE(http->allows("http://example.com/"));
  EXPECT_FALSE(http->allows("https://evil.example/"));
}

TEST(GrantList, RefusesBrokenCapabilities) {
  // In order: no JSON, not an object, no permissions, windows not a list, a duplicate permission,
  // a scope that is not defined, and a permission that is neither text nor object.
  for (const char* doc : {"", "[]", R"({"windows":["main"]})", R"({"windows":"main","permissions":[]})",
                          R"({"windows":["main"],"permissions":["a","a"]})",
                          R"({"windows":["main"],"permissions":[{"identifier":"a","scope":"none"}]})",
                          R"({"windows":["main"],"permissions":[1]})"}) {
    EXPECT_FALSE(GrantList::parse(doc).has_value()) << doc;
  }
  // The denied address lies below the allowed one, so the two checks show that deny wins and also
  // covers the paths beneath it. Entries may be plain text or an object with "url".
  auto deny = GrantList::parse(
      R"({"windows":["main"],"permissions":[{"identifier":"h","scope":"s"}],
          "scopes":{"s":{"allow":["https://a.example/"],"deny":[{"url":"https://a.example/private"}]}}})");
  ASSERT_TRUE(deny.has_value());
  EXPECT_TRUE(deny->scope_of("h")->allows("https://a.example/x"));
  EXPECT_FALSE(deny->scope_of("h")->allows("https://a.example/private/x"));
}

}  // namespace
}  // namespace orvel_depot_lib::shell
