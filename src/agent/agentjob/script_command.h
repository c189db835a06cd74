#pragma once
// Checks a published lifecycle script before anything of it runs, and
// chooses the program that runs a script for its interpreter.

#include <string>
#include <string_view>
#include <vector>

#include "agent/platformclient/records.h"
#include "common/error.h"

namespace orvane::agentjob {

// A script's content is at most this long.
inline constexpr std::size_t kScriptContentLimit = 1048576;

// The setting that holds the publisher's Ed25519 public key (32 bytes,
// standard base64). Without it signatures are carried but not checked.
inline constexpr std::string_view kPublisherKeyVariable = "ORVANE_SCRIPT_PUBLISHER_KEY";
inline constexpr std::string_view kEd25519Scheme = "ed25519";

// Whether a list of platform words admits `platform` (a key such as
// "linux-x64"): it holds the key itself, or its bare family word ("linux").
// Compared exactly.
bool platformAdmits(const std::vector<std::string>& platforms, std::string_view platform);

// The checks, in order: an identity, content of 1 to kScriptContentLimit
// bytes that is not blank, a platform list that admits `platform`, the
// published SHA-256 of the content (any letter case, blanks around it
// ignored), and, when the script carries an Ed25519 signature and
// `publisherKey` is not blank, that signature over the content.
Status verifyRuntimeScript(std::string_view platform, const platformclient::RuntimeScript& script,
                           std::string_view publisherKey);

struct ScriptCommand {
  std::string program;
  // The arguments before the script's path.
  std::vector<std::string> args;
  // The script file's extension, dot included.
  std::string extension;
};

// The program for `interpreter` ("shell", "node", "powershell"; compared
// exactly) when `platforms` admits this platform. node and pwsh are looked
// up on `searchPath`; a missing pwsh refuses the script, a missing node is
// reported when the script is started.
Result<ScriptCommand> scriptCommand(std::string_view interpreter, const std::vector<std::string>& platforms,
                                    std::string_view searchPath);

// Operations that start or resume an interactive session run in the agent
// program's own terminal: start, resume, startSession, resumeSession (any
// letter case, blanks around them ignored).
bool isInteractiveScriptOperation(std::string_view operation);

}  // namespace orvane::agentjob
