#pragma once
// The text put in front of every configuration generator, here and in the
// desktop's run of a plan's generator: it stops the script at the first
// failing command and defines Write-OrvaneConfigFile PATH CONTENT, which
// journals and backs up a file in the run's transaction folder
// ($ORVANE_CONFIG_TRANSACTION) before it replaces the file through a
// temporary file beside it and a rename.

#include <string_view>

namespace orvane::configscript {

std::string_view bashPrologue();

// The same function for PowerShell (pwsh), with the same journal and
// backups, for scripts whose interpreter is PowerShell.
std::string_view powershellPrologue();

}  // namespace orvane::configscript
