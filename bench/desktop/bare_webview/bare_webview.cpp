// The reference window for the desktop benchmarks: the least a GTK 3 +
// WebKitGTK program does to show a page, reading the same page files from
// disk under a custom scheme.
//
//   bare_webview <page folder> <width> <height> [--automation] [--reply-handler]
//
// --automation lets a WebDriver session drive the window (as the desktop's
// own flag does); --reply-handler registers a script message handler with
// reply, "bench", that answers every message at once with the same short
// text: the floor of any page-to-host call.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "desktop/appcontext/asset_store.h"

namespace {

std::filesystem::path pageFolder;
GtkWidget* view = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::filesystem::path file = pageFolder / std::string(webkit_uri_scheme_request_get_path(request)).substr(1);
  if (!std::filesystem::is_regular_file(file)) file = pageFolder / "index.html";
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto* body = new std::string(bytes.str());
  GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
                                            [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  const std::string type(orvane::desktop::contentTypeFor(file.string(), *body));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

gboolean replyAtOnce(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

WebKitWebView* sessionView(WebKitAutomationSession*, gpointer) { return WEBKIT_WEB_VIEW(view); }

void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_webview");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(sessionView), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  pageFolder = argv[1];
  bool automation = false;
  bool replyHandler = false;
  for (int i = 4; i < argc; ++i) {
    automation = automation || std::string_view(argv[i]) == "--automation";
    replyHandler = replyHandler || std::string_view(argv[i]) == "--reply-handler";
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automationStarted), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (replyHandler) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(replyAtOnce), nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                 "is-controlled-by-automation", automation, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
