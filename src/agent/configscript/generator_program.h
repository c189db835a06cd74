#pragma once
// How a configuration generator is started on this system, the same for the
// daemon's runs and the desktop's API configuration scripts: "shell" scripts
// run under bash, PowerShell scripts under pwsh where it is on PATH (and are
// refused with one clear text where it is not), each with its prologue in
// front and the transaction's two variables in its environment.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::configscript {

inline constexpr std::string_view kParametersVariable = "ORVANE_CONFIG_PARAMETERS";
inline constexpr std::string_view kTransactionVariable = "ORVANE_CONFIG_TRANSACTION";
// The refusal of a PowerShell script on a machine without pwsh.
inline constexpr std::string_view kPowerShellMissing = "无法运行 PowerShell API 配置脚本：本机未安装 PowerShell（pwsh）";

enum class ScriptLanguage { shell, powershell };

struct GeneratorProgram {
  std::string program;            // the interpreter's path
  std::vector<std::string> args;  // before the script file's path
  std::string extension;          // of the script file
  ScriptLanguage language = ScriptLanguage::shell;
};

// The interpreter for `language`, PowerShell looked up on `searchPath`
// (kPowerShellMissing when it is not there).
Result<GeneratorProgram> generatorProgram(ScriptLanguage language, std::string_view searchPath);

// The script file's text: the language's prologue, a line feed, the script.
std::string generatorScript(ScriptLanguage language, std::string_view script);

// `environment` ("NAME=value" entries) without any inherited value of the two
// variables, then the transaction folder and the parameters file.
std::vector<std::string> generatorEnvironment(std::vector<std::string> environment,
                                              const std::filesystem::path& transaction,
                                              const std::filesystem::path& parameters);

// The PATH entry of `environment`, empty when there is none.
std::string searchPathOf(const std::vector<std::string>& environment);

}  // namespace orvane::configscript
