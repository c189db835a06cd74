// The reference window for the start-up benchmark: the least a GTK 3 +
// WebKitGTK program does to show a page, reading the same page files from
// disk under a custom scheme.
//
//   bare_webview <page folder> <width> <height>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/appcontext/asset_store.h"

namespace {

std::filesystem::path pageFolder;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  pageFolder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
