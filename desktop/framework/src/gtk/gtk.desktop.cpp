#include "gtk/gtk.desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace lumora::fw::gtk {

namespace {

Result<> launch_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return success();
  std::string text = err ? err->message : "the default handler refused the request";
  if (err) g_error_free(err);
  return fail(text);
}

// A path (relative ones against the working directory) as a file: address.
std::string file_uri(std::string_view path) {
  GFile* file = g_file_new_for_path(std::string(path).c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Result<> GtkDesktop::open_path(std::string_view path) { return launch_uri(file_uri(path)); }

Result<> GtkDesktop::open_uri(std::string_view uri) { return launch_uri(std::string(uri)); }

Result<> GtkDesktop::show_folder(std::string_view folder) { return launch_uri(file_uri(folder)); }

Result<> GtkDesktop::show_file(std::string_view file) {
  // The freedesktop file-manager interface opens the folder with the file selected; where no
  // file manager offers it, the folder alone is shown.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    std::string uri = file_uri(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return success();
    }
  }
  if (err) g_error_free(err);
  GFile* f = g_file_new_for_path(std::string(file).c_str());
  GFile* parent = g_file_get_parent(f);
  char* uri = g_file_get_uri(parent ? parent : f);
  auto r = launch_uri(uri ? uri : "");
  g_free(uri);
  if (parent) g_object_unref(parent);
  g_object_unref(f);
  return r;
}

std::optional<std::string> GtkDesktop::pick_folder(std::string_view title) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(std::string(title).c_str(), nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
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

}  // namespace lumora::fw::gtk
