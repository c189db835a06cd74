// The runtime_ actions of the daemon: request members in, runtime records out.

#include "agent/taskdaemon/server/server.h"

namespace orvane::taskdaemon {
namespace {

Response withRuntime(Result<Runtime> runtime) {
  if (!runtime) return Response::failure(runtime.error().message());
  Response reply = Response::success();
  reply.runtime = toJson(*runtime);
  return reply;
}

}  // namespace

Response Server::runtimeAction(const Request& request) {
  if (request.action == "runtime_start") {
    if (!request.runtime) return Response::failure("runtime is required");
    auto spec = decodeRuntimeSpec(*request.runtime);
    if (!spec) return Response::failure("invalid request: " + spec.error().message());
    return withRuntime(runtimes_->startRuntime(std::move(*spec)));
  }
  if (request.action == "runtime_status") return withRuntime(runtimes_->runtimeStatus(request.agentId));
  if (request.action == "runtime_stop") return withRuntime(runtimes_->stopRuntime(request.agentId));
  Response reply = Response::success();
  for (const Runtime& runtime : runtimes_->listRuntimes()) reply.runtimes.push_back(toJson(runtime));
  return reply;
}

}  // namespace orvane::taskdaemon
