#include "desktop/commands/dispatcher.h"

#include <exception>
#include <variant>

namespace orvane::desktop {
namespace {

std::string jsonText(const std::string& text) {
  return json::Value(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The text at a JSON pointer of the arguments; empty when it is missing or
// not a text.
std::string argumentText(const json::Value& args, std::string_view pointer) {
  try {
    const json::Value& value = args.at(json::Value::json_pointer(std::string(pointer)));
    return value.is_string() ? value.get<std::string>() : std::string();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string recordText(const json::Value& args, const RecordText& text) {
  return text.argument.empty() ? std::string(text.literal) : argumentText(args, text.argument);
}

CommandFailureRecord failureRecord(const CommandDiagnostics& diagnostics, const FailureRecordSpec& spec,
                                   const json::Value& args) {
  CommandFailureRecord record;
  record.agentId = recordText(args, diagnostics.agentId);
  if (!diagnostics.sessionIdArgument.empty()) record.sessionId = argumentText(args, diagnostics.sessionIdArgument);
  record.operation = recordText(args, spec.operation);
  record.errorClass = spec.errorClass;
  record.errorStage = recordText(args, spec.stage);
  record.errorMessage = spec.message;
  return record;
}

std::string workerFailureText(const CommandSpec& spec, std::string_view description) {
  if (spec.wholeWorkerFailure) return std::string(spec.workerFailurePrefix);
  std::string text(spec.workerFailurePrefix);
  text += description;
  return text;
}

CommandAnswer encode(Result<CommandValue>& result) {
  if (!result) return CommandAnswer::failure(result.error().message());
  if (auto* encoded = std::get_if<EncodedJson>(&*result)) return {true, std::move(encoded->text)};
  try {
    return {true, std::get<json::Value>(*result).dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict)};
  } catch (const nlohmann::json::exception& e) {
    return CommandAnswer::failure(e.what());
  }
}

}  // namespace

CommandAnswer CommandAnswer::failure(std::string_view text) { return {false, jsonText(std::string(text))}; }

std::string commandNotFound(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

std::string commandNotAvailable(std::string_view name) {
  std::string text = "命令 ";
  text.append(name).append(" 在此版本中尚不可用");
  return text;
}

Dispatcher::Dispatcher(const CommandRegistry& registry, CommandContext context, ChannelHub* channels, Options options)
    : registry_(registry),
      context_(context),
      channels_(channels),
      commandThread_({.threadName = "orvane-command", .maxThreads = 1, .idleTimeout = std::chrono::hours(24)}),
      terminalThread_({.threadName = "orvane-terminal", .maxThreads = 1, .idleTimeout = std::chrono::hours(24)}),
      blocking_({.threadName = "orvane-blocking", .maxThreads = options.blockingThreads}) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(Invocation& invocation) {
  const CommandSpec* spec = findCommand(invocation.command);
  if (spec == nullptr) return false;
  WorkerPool& pool = spec->kind == CommandKind::Async ? blocking_
                     : spec->terminalLane              ? terminalThread_
                                                       : commandThread_;
  pool.submit([this, spec, invocation = std::move(invocation)]() mutable { run(*spec, std::move(invocation)); });
  return true;
}

void Dispatcher::run(const CommandSpec& spec, Invocation invocation) {
  const CommandDecoder* decoder = registry_.decoder(spec.name);
  CommandAnswer answer;
  // Outlives the post below: taking a large value apart is no part of the
  // page's wait.
  Result<CommandValue> result = json::Value();
  if (decoder == nullptr) {
    answer = CommandAnswer::failure(commandNotAvailable(spec.name));
  } else if (auto bound = (*decoder)(invocation.args, ArgumentScope{channels_, invocation.page}); !bound) {
    // An argument failure ends the command before its body; nothing is recorded.
    answer = CommandAnswer::failure(bound.error());
  } else {
    CommandOutcome outcome;
    try {
      auto result = (*bound)(context_);
      if (result) {
        outcome.value = std::move(*result);
      } else {
        outcome.kind = OutcomeKind::BodyFailure;
        outcome.text = result.error().message();
      }
    } catch (const std::exception& e) {
      outcome.kind = OutcomeKind::WorkerFailure;
      outcome.text = workerFailureText(spec, e.what());
    } catch (...) {
      outcome.kind = OutcomeKind::WorkerFailure;
      outcome.text = workerFailureText(spec, "unknown exception");
    }
    result = finish(spec, invocation.args, std::move(outcome));
    answer = encode(result);
  }
  context_.mainThread().post(
      [respond = std::move(invocation.respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
}

Result<CommandValue> Dispatcher::finish(const CommandSpec& spec, const json::Value& args, CommandOutcome outcome) {
  // A success passes unchanged.
  if (outcome.kind == OutcomeKind::Success) return std::move(outcome.value);
  const FailureRecordSpec* record = nullptr;
  if (spec.diagnostics) {
    const auto& kind = outcome.kind == OutcomeKind::BodyFailure ? spec.diagnostics->bodyFailure
                                                                : spec.diagnostics->workerFailure;
    if (kind) record = &*kind;
  }
  if (record == nullptr) return fail(std::move(outcome.text));
  const CommandFailureRecord values = failureRecord(*spec.diagnostics, *record, args);
  std::string text = outcome.text;
  try {
    return registry_.resultHook().finish(context_, values, std::move(outcome));
  } catch (const std::exception&) {
    // Recording never changes the answer.
    return fail(std::move(text));
  }
}

}  // namespace orvane::desktop
