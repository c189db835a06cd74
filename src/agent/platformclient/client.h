#pragma once
// The agent program's client of the platform service (an HTTPS JSON API):
// the base URL rules, the one request routine every platform call goes
// through, and the error of a failed answer. The operations live beside it:
// catalog.h, runtime_config.h, reports.h.
//
//   auto client = platformclient::Client::create("https://platform.example/api");
//   (*client)->setBearerToken(token);
//   auto agents = (*client)->listAgentCatalog(ctx, "linux-x64");
//
// Requests go through the network layer's client (net/http_client.h), which
// verifies certificates, refuses plain http off this machine, never
// downgrades https on a redirect and drops the bearer credential when a
// redirect leaves the origin.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/net/http_client.h"
#include "agent/net/http_types.h"
#include "agent/net/url.h"
#include "agent/platformclient/platform_lookups.h"
#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "common/structured_log.h"

namespace orvane::platformclient {

// A failed platform answer; carried by the Error a call returns (find it
// with error.as<APIError>()).
struct APIError {
  int statusCode = 0;
  std::string code;
  std::string message;
  std::string body;  // the compacted answer body

  // "platform API <code>: <message> (HTTP <status>)" or "platform API
  // returned HTTP <status>", then " (response: <body>)" when there is one.
  std::string text() const;
};
Error apiError(APIError detail);

// Returned for a 304 answer when the caller asked for the answer's headers.
const Error& errNotModified();  // "runtime library not modified"

// Surrounding white space removed, cut at 2000 bytes with "...", line
// breaks turned into spaces.
std::string compactResponseBody(std::string_view body);

inline constexpr std::size_t kMaxResponseBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kRequestTimeout{30};

// One platform call as the request routine takes it.
struct PlatformRequest {
  std::string method = "GET";
  // Relative to the base path; may end in "?" and a ready-encoded query.
  std::string path;
  std::string bearer;
  // Sent as JSON when present.
  std::optional<json::Value> body;
  // Set under their canonical names when the name is not blank and the
  // value not empty.
  std::vector<std::pair<std::string, std::string>> headers;
  // Receives the answer's headers; with it a 304 answer is errNotModified().
  net::Headers* headerSink = nullptr;
};

class Client final : public PlatformLookups {
 public:
  // Refuses a URL that does not parse, has no host, or carries user
  // information, a query or a fragment ("platform API URL is invalid"), and
  // any scheme but https, or http to a loopback host ("platform API URL must
  // use HTTPS"). Trusts the system's certificate authorities, or the file
  // that SSL_CERT_FILE names.
  static Result<std::unique_ptr<Client>> create(std::string_view baseUrl);
  static Result<std::unique_ptr<Client>> create(std::string_view baseUrl, net::ClientOptions options);

  // Both are set before the first request.
  void setBearerToken(std::string_view token);
  void setLogger(log::StructuredLogger logger);
  // The clock that dates and ages the catalog cache (tests).
  void setClock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }

  const std::string& bearerToken() const { return bearer_; }
  // The base URL's text, its path without trailing "/".
  std::string baseUrl() const;

  // The request routine: the decoded 2xx answer (null when there is none:
  // 204, or an empty body), or the failure.
  Result<json::Value> doJSONResponse(const Context& ctx, const PlatformRequest& request);

  // The agent catalog (catalog.cpp).
  Result<std::vector<AgentCatalogEntry>> listAgentCatalog(const Context& ctx, std::string_view platform);
  Result<std::vector<AgentCatalogEntry>> listAgentCatalogCached(const Context& ctx, std::string_view platform,
                                                                const std::string& cachePath) override;

  // An agent's runtime configuration (runtime_config.cpp).
  // The answer's ETag with the configuration, or with notModified for a
  // 304 answer.
  struct ConditionalAnswer {
    std::string etag;
    RuntimeConfig config;
    bool notModified = false;
  };
  Result<ConditionalAnswer> getRuntimeConfigConditional(const Context& ctx, const RuntimeConfigQuery& query,
                                                        std::string_view cachedETag);
  Result<RuntimeConfig> getRuntimeConfigCached(const Context& ctx, const RuntimeConfigQuery& query) override;

  // Reports (reports.cpp).
  Result<AIInstallResult> startAIAction(const Context& ctx, std::string_view deviceId, std::string_view agentId,
                                        std::string_view actionId, std::string_view operation,
                                        const json::Value& environment, const std::vector<DiagnosticEvent>& failures);
  Result<AIInstallResult> submitAIActionResult(const Context& ctx, std::string_view runId, std::int64_t turn,
                                               const json::Value& result, const json::Value& execution);
  Status recordAgentState(const Context& ctx, const AgentStateReport& report);
  Result<std::string> registerDeviceResolved(const Context& ctx, std::string_view deviceId,
                                             std::string_view platform, std::string_view architecture,
                                             const std::optional<std::vector<std::string>>& fingerprintHashes);
  Status recordClientDiagnostic(const Context& ctx, const ClientDiagnostic& diagnostic);

  // Install tunnel access for one job (install_tunnel.cpp): POST
  // /v1/agents/<agentId>/install-tunnel with the bearer token. An answer
  // without a worker URL or install token, or one already expired, is
  // refused.
  Result<InstallTunnelGrant> requestInstallTunnel(const Context& ctx, std::string_view agentId,
                                                  const InstallTunnelRequest& request);

 private:
  Client(net::ParsedURL base, net::ClientOptions options);
  std::chrono::system_clock::time_point now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

  net::ParsedURL base_;
  std::unique_ptr<net::HttpClient> http_;
  std::optional<log::StructuredLogger> log_;
  std::string bearer_;
  std::function<std::chrono::system_clock::time_point()> clock_;
};

}  // namespace orvane::platformclient
