#pragma once
// The environment a fresh login of this user would have: what the user's
// login shell exports after reading the system's and the user's profile
// files. Installers change it (a folder added to PATH in ~/.profile) after
// the programs of this system started, so lifecycle scripts and new
// sessions read it anew instead of trusting their own environment.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::platform {

// Long enough for a slow profile, short enough that a profile that waits
// for input or hangs does not hold up an install or a session start.
inline constexpr std::chrono::milliseconds kLoginEnvironmentTimeLimit{4000};

struct LoginEnvironment {
  std::map<std::string, std::string, std::less<>> values;
  std::optional<std::string> value(std::string_view name) const;
};

// The user database's shell of this uid (unless it refuses logins), else
// $SHELL, else /bin/sh.
std::string loginShell();

// Runs `shell` once as a login shell, non-interactively (standard input
// /dev/null, "-l -c"), with this process's environment, and collects what
// it exports. Fails, saying why, when the shell cannot start, does not end
// within `limit` (it is then killed), fails, or prints no environment.
Result<LoginEnvironment> readLoginEnvironment(const std::string& shell,
                                              std::chrono::milliseconds limit = kLoginEnvironmentTimeLimit);

// readLoginEnvironment(loginShell()), kept between calls (its failure too)
// until invalidateLoginEnvironment() is called or one of the profile files
// a login shell reads, the shell or $HOME changes. Safe from any thread.
Result<LoginEnvironment> cachedLoginEnvironment();
// Forgets the kept environment: a step that may have changed the login
// environment (an install step) calls it.
void invalidateLoginEnvironment();

}  // namespace orvane::platform
