/* The floors the bench measures the shell against: one GTK window holding one WebKit view
 * that loads the address given on the command line, and nothing else. With --bridge, the
 * view's script messages also go to a handler with reply ("floor") that answers each at once
 * with a number, as the shell's get_server_port does: the floor for the bridge's round trip. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager *ucm, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue *answer = jsc_value_new_number(jsc_value_get_context(message), 18233);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  const gboolean bridge = argc == 3 && strcmp(argv[1], "--bridge") == 0;
  if (argc != 2 && !bridge) {
    g_printerr("usage: %s [--bridge] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  gtk_window_set_title(GTK_WINDOW(window), bridge ? "bare-bridge" : "bare-webkit");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget *view;
  if (bridge) {
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  } else {
    view = webkit_web_view_new();
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
