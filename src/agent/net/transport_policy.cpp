#include "agent/net/transport_policy.h"

#include <curl/curl.h>

#include <array>

#include "agent/net/http_client.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/tcp.h"

namespace orvane::net {
namespace {

constexpr std::array<std::string_view, 7> kCredentialHeaders = {
    "Authorization", "Proxy-Authorization", "Cookie", "Cookie2", "X-Api-Key", "Api-Key", "X-Goog-Api-Key",
};

}  // namespace

bool isLoopbackHost(const ParsedURL& url) {
  const std::string host = hostName(url);
  return host == "localhost" || platform::isLoopbackAddress(host);
}

Status checkDestination(const ClientRequest& request, const ParsedURL& url) {
  const auto refuse = [&](std::string_view why) { return fail(sprintf("%s %q: %s", request.method, request.url, why)); };
  if (url.scheme != "http" && url.scheme != "https") return refuse(sprintf("unsupported protocol scheme %q", url.scheme));
  if (url.host.empty()) return refuse("no host in request URL");
  if (url.scheme == "http" && !request.userChosenAddress && !isLoopbackHost(url)) {
    return refuse(sprintf("refusing plain http to %s: only https may leave this machine", hostName(url)));
  }
  return {};
}

bool isCredentialHeader(const ClientRequest& request, std::string_view name) {
  for (const std::string_view known : kCredentialHeaders)
    if (equalFoldASCII(name, known)) return true;
  for (const std::string& extra : request.credentialHeaders)
    if (equalFoldASCII(name, extra)) return true;
  return false;
}

void applyTransportPolicy(CURL* easy, const ClientRequest& request, const ParsedURL& url,
                          const ClientOptions& options) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caBundle.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // The client follows redirects itself, so that each hop is checked here
  // and credentials never follow one to another origin.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (!request.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
  } else if (!request.environmentProxy || isLoopbackHost(url)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
}

}  // namespace orvane::net
