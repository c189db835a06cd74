#include "desktop/shell/gtk/page_scheme.h"

#include <string>

#include "desktop/shell/page_origin.h"

namespace orvane::desktop {
namespace {

void finishMissing(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page asset for %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void servePage(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = isAppPageUri(uri) && path != nullptr ? context.assets->serve(path) : std::nullopt;
  if (!served) {
    finishMissing(request, uri);
    return;
  }
  const std::string contentType(served->contentType);
  const auto size = static_cast<gint64>(served->body.size());
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  if (contentType == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", context.contentSecurityPolicy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void registerPageScheme(WebKitWebContext* webContext, const AppContext& context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(webContext, scheme.c_str(), servePage, const_cast<AppContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvane::desktop
