#include "agent/configscript/generator_program.h"

#include <algorithm>

#include "agent/configscript/prologue.h"
#include "platform/executable_search.h"

namespace orvane::configscript {

Result<GeneratorProgram> generatorProgram(ScriptLanguage language, std::string_view searchPath) {
  if (language == ScriptLanguage::shell)
    return GeneratorProgram{"/bin/bash", {"--noprofile", "--norc"}, ".sh", ScriptLanguage::shell};
  auto pwsh = platform::lookPath("pwsh", searchPath);
  if (!pwsh) return fail(std::string(kPowerShellMissing));
  return GeneratorProgram{*pwsh, {"-NoProfile", "-NonInteractive", "-File"}, ".ps1", ScriptLanguage::powershell};
}

std::string generatorScript(ScriptLanguage language, std::string_view script) {
  std::string text = language == ScriptLanguage::shell ? std::string(bashPrologue()) : powershellPrologue();
  text += '\n';
  text += script;
  return text;
}

std::vector<std::string> generatorEnvironment(std::vector<std::string> environment,
                                              const std::filesystem::path& transaction,
                                              const std::filesystem::path& parameters) {
  std::erase_if(environment, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return name == kParametersVariable || name == kTransactionVariable;
  });
  environment.push_back(std::string(kTransactionVariable) + "=" + transaction.string());
  environment.push_back(std::string(kParametersVariable) + "=" + parameters.string());
  return environment;
}

std::string searchPathOf(const std::vector<std::string>& environment) {
  const auto found = std::find_if(environment.begin(), environment.end(),
                                  [](const std::string& entry) { return entry.starts_with("PATH="); });
  return found == environment.end() ? std::string() : found->substr(5);
}

}  // namespace orvane::configscript
