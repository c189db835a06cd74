// The IPC actions of install tasks, their logs and the ChatGPT install
// continuation: request members in, task records out.

#include "agent/taskdaemon/tasks/tasks.h"
#include "common/gofmt.h"

namespace orvane::taskdaemon {
namespace {

Response withTask(const Result<Task>& task) {
  if (!task) return replyError(task.error());
  Response reply = Response::success();
  reply.task = toJson(*task);
  return reply;
}

}  // namespace

void Tasks::registerActions(ActionTable& table) {
  const std::shared_ptr<Tasks> self = shared_from_this();

  table.add("list", [self](const Request&) {
    Response reply = Response::success();
    for (const Task& task : self->list()) reply.tasks.push_back(toJson(task));
    return reply;
  });
  table.add("status", [self](const Request& request) {
    const std::optional<Task> task = self->task(request.taskId);
    if (!task) return Response::failure("task not found");
    return withTask(*task);
  });
  table.add("submit", [self](const Request& request) {
    if (!request.job) return Response::failure("job is required");
    auto job = decodeJobRequest(*request.job);
    if (!job) return Response::failure(sprintf("invalid request: %v", job.error()));
    return withTask(self->submit(std::move(*job)));
  });
  table.add("cancel", [self](const Request& request) { return withTask(self->cancel(request.taskId)); });
  table.add("log", [self](const Request& request) {
    auto text = self->taskLog(request.taskId);
    if (!text) return replyError(text.error());
    Response reply = Response::success();
    reply.log = std::move(*text);
    return reply;
  });
  table.add("continue_chatgpt_install",
            [self](const Request& request) { return withTask(self->continueChatGPTInstall(request.taskId)); });
}

}  // namespace orvane::taskdaemon
