// Install tunnel access: where a job's install proxy tunnels to and the
// install token it carries, granted per job by the platform service. The
// grant is never cached; its token never reaches a log or an error text.

#include "agent/net/http_types.h"
#include "agent/platformclient/client.h"
#include "common/gofmt.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace orvane::platformclient {
namespace {

Error unusable(std::string_view fault) {
  return Error("platform API returned unusable install tunnel access: " + std::string(fault));
}

}  // namespace

Result<InstallTunnelGrant> Client::requestInstallTunnel(const Context& ctx, std::string_view agentId,
                                                        const InstallTunnelRequest& request) {
  PlatformRequest call;
  call.method = "POST";
  call.path = "/v1/agents/" + net::pathEscape(unicode::trimSpace(agentId)) + "/install-tunnel";
  call.bearer = bearer_;
  call.body = toJson(request);
  auto answer = doJSONResponse(ctx, call);
  if (!answer) return fail(answer.error());
  if (answer->is_null()) return fail(unusable("the answer is empty"));
  auto grant = decodeInstallTunnelGrant(*answer);
  if (!grant) return fail(errorf("decode platform API response: %w", grant.error()));
  grant->webSocketUrl = std::string(unicode::trimSpace(grant->webSocketUrl));
  if (grant->webSocketUrl.empty()) return fail(unusable("no worker URL"));
  if (unicode::trimSpace(grant->installToken).empty()) return fail(unusable("no install token"));
  if (grant->expiresAt && *grant->expiresAt <= now()) {
    return fail(unusable("it expired at " + timefmt::formatRFC3339NanoUTC(*grant->expiresAt)));
  }
  return grant;
}

}  // namespace orvane::platformclient
