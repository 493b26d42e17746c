#include "gtk/gtk.desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

// Everything here runs on the GTK main thread and returns once GIO has handed the request
// over (a program started, a D-Bus call answered); nothing waits for the opened program.
namespace lumora::fw::gtk {

namespace {

// How long the file manager may take to answer ShowItems, including being started by the
// bus when it is installed but not running.
constexpr int kShowItemsTimeoutMs = 5000;

std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

Result<> launch_uri(const std::string& uri) {
  // GDK's launch context gives the started program the display and a startup-notification
  // id, so the window manager lets its window come to the front.
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
  if (context) g_object_unref(context);
  if (ok) return success();
  return fail(take_error(err, "the default handler refused the request"));
}

// A path as a file: address; a relative path is taken against the working directory.
std::string file_uri(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

std::string file_uri(std::string_view path) {
  GFile* file = g_file_new_for_path(std::string(path).c_str());
  std::string out = file_uri(file);
  g_object_unref(file);
  return out;
}

enum class ShowItems { Shown, Unavailable };

// Asks the session's file manager, over the freedesktop FileManager1 interface, to open the
// file's folder with the file selected. A file manager that is installed but not running is
// started by the bus. A call that times out was still delivered: the file manager is slow,
// not absent, so it counts as shown rather than opening a second window on the folder.
ShowItems show_items(const std::string& uri) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return ShowItems::Unavailable;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kShowItemsTimeoutMs, nullptr, &err);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return ShowItems::Shown;
  }
  bool timed_out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&err);
  return timed_out ? ShowItems::Shown : ShowItems::Unavailable;
}

}  // namespace

Result<> GtkDesktop::open_path(std::string_view path) { return launch_uri(file_uri(path)); }

Result<> GtkDesktop::open_uri(std::string_view uri) { return launch_uri(std::string(uri)); }

// A folder's file: address goes to the handler of inode/directory, the desktop's file manager.
Result<> GtkDesktop::show_folder(std::string_view folder) { return launch_uri(file_uri(folder)); }

Result<> GtkDesktop::show_file(std::string_view file) {
  GFile* f = g_file_new_for_path(std::string(file).c_str());
  Result<> result = success();
  if (show_items(file_uri(f)) == ShowItems::Unavailable) {
    // No file manager offers selection: show the folder that holds the file.
    GFile* parent = g_file_get_parent(f);
    result = launch_uri(file_uri(parent ? parent : f));
    if (parent) g_object_unref(parent);
  }
  g_object_unref(f);
  return result;
}

std::optional<std::string> GtkDesktop::pick_folder(std::string_view title) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(std::string(title).c_str(), nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> chosen;
  open_dialog_ = dialog;
  // gtk_native_dialog_run blocks in a nested main loop until the dialog closes; Escape or the
  // window's close answer DELETE_EVENT, the Cancel button CANCEL: both mean no folder.
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  open_dialog_ = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      // Parts of the name that are not valid UTF-8 become U+FFFD.
      char* shown = g_filename_display_name(name);
      chosen = shown;
      g_free(shown);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

void GtkDesktop::close_dialogs() {
  // Hiding aborts the interaction: a portal's dialog in another process is closed too.
  if (open_dialog_) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open_dialog_));
}

}  // namespace lumora::fw::gtk
