#pragma once
// Where an agent's configuration file may be written: a path template from
// the platform service ("${HOME}/.codex/config.toml", "%APPDATA%\x",
// "~/.x") becomes one absolute path inside the user's home and inside one of
// the folders the service declared, and no link, and nothing but folders,
// lies between the home and the file. Every refusal is the text the user
// gets; nothing here creates, changes or deletes anything.
//
// Paths are POSIX; "\" counts as a separator too, so Windows-style
// templates resolve the same way. Prefix tests compare whole components.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::desktop {

using ConfigPathVariables = std::map<std::string, std::string>;

// Where the user's folders come from; the system's own unless a test says.
struct PathEnvironment {
  // An environment variable, nullopt when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> variable;
  // The home folder: $HOME when set and not empty, else the account
  // database's entry for this user.
  std::function<std::optional<std::filesystem::path>()> home;
};
PathEnvironment systemPathEnvironment();

// The request's variables with the user's folders put over them: HOME and
// USERPROFILE are always the home of `environment` (never the request's,
// since the home confines every write; both are removed when no home is
// known), and APPDATA, LOCALAPPDATA, TMP and TEMP are the environment's
// whenever it sets them, even to an empty value.
ConfigPathVariables configPathVariables(const std::map<std::string, std::string>& request,
                                        const PathEnvironment& environment);

// Trims the template, substitutes "${NAME}" and "%NAME%" (names exact, up to
// 32 passes, so values may hold placeholders), refuses a leftover "${" or
// two "%", replaces a leading "~" by HOME and normalizes.
Result<std::string> expandConfigPath(std::string_view pathTemplate, const ConfigPathVariables& variables);

// The path rebuilt from its components with "/" between them: "." and empty
// components dropped, ".." refused. A relative path stays relative.
Result<std::string> normalizeConfigPath(std::string_view path);

// `root` (when it exists) and every existing component of `path` below it,
// read without following links: no link anywhere (the file included), and
// every component above the file a folder. Missing components pass.
Status checkPathInsideRoot(const std::filesystem::path& path, const std::filesystem::path& root);

// The whole policy for one file: the resolved path, built on the home's real
// location, or the refusal.
Result<std::filesystem::path> resolveConfigPath(std::string_view pathTemplate,
                                                const std::vector<std::string>& allowedRoots,
                                                const ConfigPathVariables& variables);

}  // namespace orvane::desktop
