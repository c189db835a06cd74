#pragma once
// The text put in front of every configuration generator, in the daemon's
// runs and in the desktop's API configuration scripts alike: it stops the
// script at the first failing command and defines Write-OrvaneConfigFile
// PATH CONTENT, which journals and backs up a file in the run's transaction
// folder ($ORVANE_CONFIG_TRANSACTION) before it replaces the file through a
// temporary file beside it and a rename. Files keep their mode, owner and
// extended attributes, and a symbolic link is written through.

#include <string>
#include <string_view>

namespace orvane::configscript {

std::string_view bashPrologue();

// The same function for PowerShell (pwsh): it hands each write to the bash
// implementation above, so both keep one journal, one backup and one link
// and attribute rule.
std::string powershellPrologue();

}  // namespace orvane::configscript
