#include "agent/configscript/transaction.h"

#include <string>
#include <vector>

#include "agent/configscript/generator_program.h"
#include "agent/configscript/output_tail.h"
#include "agent/configscript/transaction_files.h"
#include "agent/processrun/prepared_command.h"
#include "common/encoding.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/private_folder.h"

namespace orvane::configscript {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The script's error output kept for the failure's text.
constexpr std::size_t kErrorOutputLimit = 65536;

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string_view trimRightSpace(std::string_view text) {
  while (!text.empty() && unicode::trimSpace(text.substr(text.size() - 1)).empty()) text.remove_suffix(1);
  return text;
}

// Undoes one journal line: the backup goes back through a temporary file and a
// rename, so a reader never sees the target half restored.
Status undo(const fs::path& directory, std::size_t index, std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos)
    return fail("invalid configuration journal");
  auto target = encoding::base64StdDecode(line.substr(0, tab));
  if (!target || !fs::path(*target).is_absolute()) return fail("invalid configuration path");
  if (line.substr(tab + 1) == "1") return restoreFromBackup(directory / (std::to_string(index) + ".bak"), *target);
  return removeCreatedFile(*target);
}

// The number of journal lines undone.
Result<std::size_t> rollback(const fs::path& directory) {
  std::size_t undone = 0;
  auto journal = platform::readFile(directory / "journal");
  if (!journal && !journal.error().isNotExist()) return fail(journal.error());
  if (journal) {
    // Only the end is trimmed: leading blank lines still count, so every line
    // keeps the index its backup was numbered with.
    const std::vector<std::string_view> lines = splitLines(trimRightSpace(*journal));
    for (std::size_t i = lines.size(); i-- > 0;) {
      const std::string_view line = unicode::trimSpace(lines[i]);
      if (line.empty()) continue;
      if (auto restored = undo(directory, i, line); !restored) return fail(restored.error());
      ++undone;
    }
  }
  discardTransactionFolder(directory);
  return undone;
}

// Cleans up after a run that never started the generator.
Error discard(const Transaction& transaction, Error error) {
  (void)transaction.finish(false);
  return error;
}

Result<ScriptLanguage> languageOf(std::string_view interpreter) {
  if (interpreter == "shell") return ScriptLanguage::shell;
  if (interpreter == "powershell") return ScriptLanguage::powershell;
  return fail("invalid config interpreter");
}

// Why a finished run failed, for the error's text.
std::string failureCause(const Status& ran, const std::string& errorOutput, const json::Value& parameters) {
  const std::string tail = lastLines(redactParameters(errorOutput, parameterSecrets(parameters)));
  std::string cause = redactParameters(ran ? std::string("exit status 0") : ran.error().message(),
                                       parameterSecrets(parameters));
  if (!tail.empty()) cause += ": " + tail;
  return cause;
}

}  // namespace

Status Transaction::finish(bool commit) const {
  if (!commit) {
    if (auto undone = rollback(directory_); !undone) return fail(undone.error());
    return {};
  }
  discardTransactionFolder(directory_);
  return {};
}

Result<Transaction> execute(const Context& ctx, std::string_view script, std::string_view interpreter,
                            const json::Value& parameters, const Options& options) {
  auto made = platform::makePrivateTempFolder(options.tempRoot.empty() ? platform::tempDir() : options.tempRoot,
                                              kTransactionPrefix);
  if (!made) return fail(made.error());
  auto owner = claimTransaction(*made);
  if (!owner) {
    platform::removeTree(*made);
    return fail(owner.error());
  }
  const Transaction transaction(std::move(*made), std::move(*owner));
  const fs::path& directory = transaction.directory();
  const fs::path parameterFile = directory / kParametersFile;

  auto encoded = json::marshalChecked(parameters);
  if (!encoded) return fail(discard(transaction, encoded.error()));
  if (auto written = platform::writeWholeFile(parameterFile, *encoded, 0600); !written)
    return fail(discard(transaction, written.error()));
  auto language = languageOf(interpreter);
  if (!language) return fail(discard(transaction, language.error()));
  std::vector<std::string> environment = platform::currentEnvironment();
  auto program = generatorProgram(*language, searchPathOf(environment));
  if (!program) return fail(discard(transaction, program.error()));
  const fs::path scriptPath = directory / ("apply" + program->extension);
  std::string text = *language == ScriptLanguage::powershell ? std::string(kByteOrderMark) : std::string();
  text += generatorScript(*language, script);
  if (auto written = platform::writeWholeFile(scriptPath, text, 0600); !written)
    return fail(discard(transaction, written.error()));

  const Context limited = Context::withTimeout(ctx, options.timeLimit);
  std::vector<std::string> args = program->args;
  args.push_back(scriptPath.string());
  auto command = processrun::commandContext(limited, program->program, std::move(args));
  command.environment = generatorEnvironment(std::move(environment), directory, parameterFile);
  command.endWithParent = true;
  std::string errorOutput;
  command.onStderr = [&errorOutput](std::string_view bytes) {
    if (errorOutput.size() < kErrorOutputLimit) errorOutput.append(bytes.substr(0, kErrorOutputLimit - errorOutput.size()));
  };
  const Status ran = command.run();
  // The parameters may carry keys: they go as soon as the script has ended.
  platform::removeFile(parameterFile);
  if (ran) return transaction;

  const bool timedOut = !ctx.done() && limited.done();
  if (auto restored = transaction.finish(false); !restored)
    return fail(errorf("configuration failed and rollback failed: %w", restored.error()));
  if (timedOut)
    return fail(errorf("configuration generator timed out after %d seconds; previous configuration restored",
                       static_cast<long long>(options.timeLimit.count())));
  return fail("configuration generator failed: " + failureCause(ran, errorOutput, parameters));
}

std::vector<RecoveredTransaction> recoverAbandoned(const Options& options) {
  return recoverAbandonedTransactions(
      options.tempRoot.empty() ? platform::tempDir() : options.tempRoot,
      [](std::string_view name) { return name.starts_with(kTransactionPrefix); }, rollback);
}

}  // namespace orvane::configscript
