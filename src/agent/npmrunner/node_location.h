#pragma once
// Finding a Node.js installation with its npm beside it, the working folder
// and environment in which npm runs, and npm's global prefix (where globally
// installed packages and their commands live).

#include <string>
#include <string_view>
#include <vector>

#include "agent/npmrunner/host.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::npmrunner {

// The names searched, in this order.
inline const std::vector<std::string> kNodeNames{"node"};
inline const std::vector<std::string> kNpmNames{"npm"};

struct NodeAndNpm {
  std::string node;
  std::string npm;
};

// "orvane-command" in the user's temporary folder ($TMPDIR, else
// $XDG_RUNTIME_DIR, else /tmp), created 0700. npm reads a project
// configuration from its working folder, so a folder that another user could
// have planted is never used: when "orvane-command" cannot be made private,
// the temporary folder itself serves if only this user can write to it, and
// the home folder otherwise.
std::string commandWorkingDirectory(const Host& host);

// The folders of node and npm found on PATH, then the candidate folders that
// hold either, without repeats.
std::vector<std::string> pathExecutableRoots(const Host& host);
// The first folder that holds both a Node.js and an npm executable; a folder
// with Node.js alone is passed over. Empty paths when none does.
NodeAndNpm findNodeAndNPMInRoots(const std::vector<std::string>& folders);
// The first of `names` that exists in `folder` as a file (not a folder),
// joined to it; empty when none does.
std::string executableInRoot(std::string_view folder, const std::vector<std::string>& names);
NodeAndNpm findSystemNode(const Host& host);
std::string detectionNode(const Host& host);

// Runs `npm prefix --global` (5 s at most inside `context`, the whole tree
// ended at the limit) and gives the printed folder, absolute.
Result<std::string> npmGlobalPrefix(const Context& context, const Host& host, std::string_view nodePath,
                                    std::string_view npmPath);
// The prefix of the Node.js and npm found on this machine; empty when any
// step fails.
std::string detectNPMGlobalPrefix(const Host& host);

// The environment npm runs with: the Node.js folder at the front of PATH
// unless PATH holds it already, and the PATH entry moved to the end.
std::vector<std::string> commandEnvironmentForConfig(std::vector<std::string> environment,
                                                     std::string_view nodePath);
// Some entry of the PATH-style list names `path` once both are cleaned.
bool containsPathEntry(std::string_view pathList, std::string_view path);

// Environment references expanded, then made absolute against the current
// folder and cleaned.
Result<std::string> absoluteExpandedPath(const Host& host, std::string_view path);
// Trimmed, blanks dropped, cleaned, the first of equal paths kept.
std::vector<std::string> uniquePaths(const std::vector<std::string>& paths);

}  // namespace orvane::npmrunner
