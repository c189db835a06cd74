#include "agent/configscript/transaction.h"

#include <string>
#include <vector>

#include "agent/configscript/prologue.h"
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

constexpr std::string_view kParametersVariable = "ORVANE_CONFIG_PARAMETERS";
constexpr std::string_view kTransactionVariable = "ORVANE_CONFIG_TRANSACTION";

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
  if (line.substr(tab + 1) == "1") {
    auto backup = platform::readFile(directory / (std::to_string(index) + ".bak"));
    if (!backup) return fail(backup.error());
    return platform::writeFileAtomic(*target, *backup, 0600);
  }
  if (auto removed = platform::removePath(*target); !removed && !removed.error().isNotExist()) return removed;
  return {};
}

Status rollback(const fs::path& directory) {
  auto journal = platform::readFile(directory / "journal");
  if (!journal && !journal.error().isNotExist()) return fail(journal.error());
  if (journal) {
    // Only the end is trimmed: leading blank lines still count, so every line
    // keeps the index its backup was numbered with.
    const std::vector<std::string_view> lines = splitLines(trimRightSpace(*journal));
    for (std::size_t i = lines.size(); i-- > 0;) {
      const std::string_view line = unicode::trimSpace(lines[i]);
      if (line.empty()) continue;
      if (auto undone = undo(directory, i, line); !undone) return undone;
    }
  }
  platform::removeTree(directory);
  return {};
}

std::vector<std::string> generatorEnvironment(const fs::path& directory) {
  std::vector<std::string> environment;
  for (std::string& entry : platform::currentEnvironment()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name != kParametersVariable && name != kTransactionVariable) environment.push_back(std::move(entry));
  }
  environment.push_back(std::string(kParametersVariable) + "=" + (directory / "parameters.json").string());
  environment.push_back(std::string(kTransactionVariable) + "=" + directory.string());
  return environment;
}

// Cleans up after a run that never started the generator.
Error discard(const Transaction& transaction, Error error) {
  (void)transaction.finish(false);
  return error;
}

}  // namespace

Status Transaction::finish(bool commit) const {
  if (!commit) return rollback(directory_);
  platform::removeTree(directory_);
  return {};
}

Result<Transaction> execute(const Context& ctx, std::string_view script, std::string_view interpreter,
                            const json::Value& parameters, const Options& options) {
  auto made = platform::makePrivateTempFolder(options.tempRoot.empty() ? platform::tempDir() : options.tempRoot,
                                              "orvane-route-config-");
  if (!made) return fail(made.error());
  const Transaction transaction(std::move(*made));
  const fs::path& directory = transaction.directory();

  auto encoded = json::marshalChecked(parameters);
  if (!encoded) return fail(discard(transaction, encoded.error()));
  if (auto written = platform::writeWholeFile(directory / "parameters.json", *encoded, 0600); !written)
    return fail(discard(transaction, written.error()));
  // Generators run under bash here; the platform's PowerShell generators have
  // no interpreter on this system.
  if (interpreter != "shell") return fail(discard(transaction, Error("invalid config interpreter")));
  const fs::path scriptPath = directory / "apply.sh";
  std::string text(bashPrologue());
  text += '\n';
  text += script;
  if (auto written = platform::writeWholeFile(scriptPath, text, 0600); !written)
    return fail(discard(transaction, written.error()));

  const Context limited = Context::withTimeout(ctx, options.timeLimit);
  auto command = processrun::commandContext(limited, "/bin/bash", {"--noprofile", "--norc", scriptPath.string()});
  command.environment = generatorEnvironment(directory);
  const Status ran = command.run();
  if (ran) return transaction;

  const bool timedOut = !ctx.done() && limited.done();
  if (auto restored = transaction.finish(false); !restored)
    return fail(errorf("configuration failed and rollback failed: %w", restored.error()));
  if (timedOut)
    return fail(errorf("configuration generator timed out after %d seconds; previous configuration restored",
                       static_cast<long long>(options.timeLimit.count())));
  return fail("configuration generator failed");
}

}  // namespace orvane::configscript
