#include "platform/shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pthread.h>

#include <csignal>

#include <future>
#include <mutex>

namespace orvel_depot_lib::shell {
namespace {

struct WindowState {
  std::string origin;
  GtkWindow* window = nullptr;
};

bool init_gtk() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = gtk_init_check(nullptr, nullptr) != FALSE; });
  return ok;
}

gboolean quit_main_loop(gpointer) {
  // A second stop signal can come while the program shuts down after the loop has ended.
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// A stop signal ends the window's loop as closing the window does, so the program shuts down in order
// (workers stopped, buffered log records written) instead of being cut off. The handlers are in place
// before the calling thread takes the signals: one sent during start-up (still pending while blocked)
// lands on them too. They stay for the rest of the process, since removing the last one would give the
// signals back their default action while the program is still shutting down.
void take_stop_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
    g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
  });
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto* state = static_cast<WindowState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page opens no other window, and leaves its origin for nothing (a dropped file included).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !navigation_allowed(state->origin, uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default decision
}

gboolean swallow_zoom_keys(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean swallow_zoom_wheel(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

// The default icon of every window of the program.
void set_default_icon(const WindowIcon& icon) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// The native chooser, run on the window's thread for callers on the bridge's threads.
class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(GtkWindow* parent) : parent_(parent) {}

  Expected<std::vector<std::string>, std::string> open(const FileDialogOptions& options) override {
    struct Job {
      GtkWindow* parent;
      FileDialogOptions options;
      std::promise<std::vector<std::string>> done;
    };
    auto* job = new Job{parent_, options, {}};
    auto result = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          job->done.set_value(run_chooser(job->parent, job->options));
          delete job;
          return G_SOURCE_REMOVE;
        },
        job);
    return result.get();
  }

 private:
  static std::vector<std::string> run_chooser(GtkWindow* parent, const FileDialogOptions& o) {
    const GtkFileChooserAction action =
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(o.title ? o.title->c_str() : nullptr, parent, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple ? TRUE : FALSE);
    if (o.default_path) gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    std::vector<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        chosen.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  GtkWindow* parent_;
};

}  // namespace

bool navigation_allowed(std::string_view origin, std::string_view uri) {
  return uri == origin || (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/');
}

bool display_available() { return init_gtk(); }

bool run_window(const WindowSpec& spec, const WindowIcon& icon, const std::string& address, const std::string& origin,
                PluginHost& plugins) {
  if (!init_gtk()) return false;
  take_stop_signals();
  WindowState state{.origin = origin};
  set_default_icon(icon);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = GTK_WINDOW(window);
  gtk_window_set_title(state.window, spec.title.c_str());
  gtk_window_set_default_size(state.window, spec.width, spec.height);
  gtk_window_set_resizable(state.window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(state.window, spec.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(state.window, spec.always_on_top ? TRUE : FALSE);
  if (spec.center) gtk_window_set_position(state.window, GTK_WIN_POS_CENTER);
  if (spec.maximized) gtk_window_maximize(state.window);
  if (spec.fullscreen) gtk_window_fullscreen(state.window);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &state);
  if (!spec.zoom_hotkeys) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(swallow_zoom_keys), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(swallow_zoom_wheel), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  plugins.set_file_dialogs(std::make_shared<GtkFileDialogs>(state.window));
  webkit_web_view_load_uri(view, address.c_str());
  if (spec.visible) gtk_widget_show_all(window);
  if (spec.focus) gtk_window_present(state.window);
  gtk_main();
  plugins.set_file_dialogs(nullptr);
  return true;
}

}  // namespace orvel_depot_lib::shell
