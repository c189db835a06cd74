// The download mode: one verified, resumable download for a lifecycle
// script, through the job's loopback installation proxy unless told to go
// direct. Progress goes to standard output as JSON lines.

#include <chrono>

#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "agent/download/fetch.h"
#include "agent/download/http_transport.h"
#include "agent/net/http_types.h"
#include "agent/net/url.h"
#include "common/structured_log.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;

// A redirect is followed while fewer than five requests were made, and only
// to https without credentials in the address.
constexpr int kMaxRequests = 5;
// Go's default dialer allows 30 s to connect and its transport 10 s for the
// TLS handshake; libcurl times the two as one phase.
constexpr auto kConnectTimeout = 40s;
constexpr auto kHeaderTimeout = 20s;

bool loopbackProxyHost(const net::ParsedURL& url) {
  const std::string host = net::hostName(url);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// The proxy ORVANE_PROXY_URL names, which must be plain http on loopback.
Result<std::string> installationProxy(bool direct) {
  if (direct) return std::string();
  const std::string value = platform::environmentVariable("ORVANE_PROXY_URL").value_or("");
  if (value.empty()) return value;
  const auto url = net::parseURL(value);
  if (!url || url->scheme != "http" || !loopbackProxyHost(*url)) return orvane::fail("invalid installation proxy");
  return value;
}

// "Name: value" as given to --header; Range and If-Range are the download's own.
Result<std::pair<std::string, std::string>> parseHeader(std::string_view given) {
  const auto colon = given.find(':');
  if (colon == std::string_view::npos || given.find_first_of("\r\n") != std::string_view::npos) {
    return orvane::fail("invalid download header");
  }
  const std::string_view name = unicode::trimSpace(given.substr(0, colon));
  if (name.empty() || net::equalFoldASCII(name, "Range") || net::equalFoldASCII(name, "If-Range")) {
    return orvane::fail("invalid download header");
  }
  return std::pair{net::canonicalHeaderKey(name), std::string(unicode::trimSpace(given.substr(colon + 1)))};
}

Status redirectAllowed(const net::ParsedURL& next, int requestsMade) {
  if (requestsMade >= kMaxRequests || next.scheme != "https" || next.hasUser) return orvane::fail(download::errInvalidRedirect());
  return {};
}

Result<download::Options> downloadOptions(const std::vector<std::string>& args) {
  FlagSet flags("download");
  const std::string& url = flags.stringFlag("url", "", "HTTPS file URL");
  const std::string& output = flags.stringFlag("output", "", "destination file");
  const bool& direct = flags.boolFlag("direct", false, "bypass the job installation proxy");
  const auto& timeout = flags.durationFlag("timeout", download::kDefaultTimeout, "total download budget including retries");
  const std::int64_t& maxBytes = flags.intFlag("max-bytes", download::kDefaultMaxBytes, "maximum file size");
  const std::string& sha256 = flags.stringFlag("sha256", "", "optional expected SHA256");
  const std::vector<std::string>& headers = flags.listFlag("header", "request header (repeatable)");
  if (!flags.parse(args).ok()) return orvane::fail("invalid download options");

  const auto parsed = net::parseURL(url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty() || parsed->hasUser || output.empty() ||
      !flags.args().empty()) {
    return orvane::fail("download requires --url <HTTPS URL> --output <file>");
  }
  if (timeout < 1ns || maxBytes < 1) return orvane::fail("download timeout and size limit must be positive");
  auto proxy = installationProxy(direct);
  if (!proxy) return orvane::fail(proxy.error());

  download::Options options;
  for (const std::string& given : headers) {
    auto header = parseHeader(given);
    if (!header) return orvane::fail(header.error());
    options.headers.push_back(std::move(*header));
  }
  download::HttpSettings http;
  http.proxy = std::move(*proxy);
  http.environmentProxy = false;
  http.reuseConnections = false;
  http.connectTimeout = kConnectTimeout;
  http.headerTimeout = kHeaderTimeout;
  http.checkRedirect = redirectAllowed;
  // The system's trust store, or the file SSL_CERT_FILE names, as OpenSSL
  // and Go programs read it.
  http.caBundle = platform::environmentVariable("SSL_CERT_FILE").value_or("");
  options.client = download::httpTransport(std::move(http));
  options.url = url;
  options.destination = output;
  options.sha256 = sha256;
  options.maxBytes = maxBytes;
  options.timeout = timeout;
  options.logger = log::StructuredLogger(log::fdSink(platform::kStdoutFd), {}, {.minLevel = log::Level::info, .clock = {}});
  return options;
}

Status executeDownload(const Context& ctx, const std::vector<std::string>& args) {
  auto options = downloadOptions(args);
  if (!options) return orvane::fail(options.error());
  const std::shared_ptr<download::Transport> client = options->client;
  Status done = download::fetch(ctx, std::move(*options));
  client->closeIdleConnections();
  return done;
}

}  // namespace

int runDownloadMode(const std::vector<std::string>& args) {
  const Context ctx = platform::cancelOnSignals(Context::background());
  if (auto done = executeDownload(ctx, args); !done) fail("file download failed: %v", done.error());
  // The signal watcher and the context's timer still run: end without
  // unwinding under them.
  exitWithMessage("", 0);
}

}  // namespace orvane::cli
