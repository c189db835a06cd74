// The runtime_ actions of the daemon: request members in, runtime records out.

#include "agent/taskdaemon/runtimes/runtimes.h"

namespace orvane::taskdaemon {
namespace {

Response withRuntime(Result<Runtime> runtime) {
  if (!runtime) return replyError(runtime.error());
  Response reply = Response::success();
  reply.runtime = toJson(*runtime);
  return reply;
}

}  // namespace

void Runtimes::registerActions(ActionTable& table) {
  const std::shared_ptr<Runtimes> self = shared_from_this();

  table.add("runtime_start", [self](const Request& request) {
    if (!request.runtime) return Response::failure("runtime is required");
    auto spec = decodeRuntimeSpec(*request.runtime);
    if (!spec) return Response::failure("invalid request: " + spec.error().message());
    return withRuntime(self->startRuntime(std::move(*spec)));
  });
  table.add("runtime_status", [self](const Request& request) { return withRuntime(self->runtimeStatus(request.agentId)); });
  table.add("runtime_stop", [self](const Request& request) { return withRuntime(self->stopRuntime(request.agentId)); });
  table.add("runtime_list", [self](const Request&) {
    Response reply = Response::success();
    for (const Runtime& runtime : self->listRuntimes()) reply.runtimes.push_back(toJson(runtime));
    return reply;
  });
}

}  // namespace orvane::taskdaemon
