/* The floor for the bridge's round trip: one WebKit view showing the address given on the
 * command line, whose script messages go to a handler with reply that answers each at once
 * with a number, as the shell's get_server_port does, and does nothing else. The bench shows
 * it the same page as the shell (its animations and timers load the main thread alike) and
 * drives it through WebKit's remote inspector. */
#include <gtk/gtk.h>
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
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  gtk_window_set_title(GTK_WINDOW(window), "bare-bridge");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
