#pragma once
// The continuation of a ChatGPT install that had to wait for a system
// restart: the cached package is registered with the system's package
// manager and the task ends completed or failed. The registration itself is
// the package registrar's; on systems without such packages the registrar
// refuses.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace orvane::taskdaemon {

// The files of one continuation, all in the folder of the cached package.
struct ContinuationFiles {
  std::filesystem::path package;  // "ChatGPT-x64.msix"
  std::filesystem::path pending;  // "install-pending.json": the lowest version that counts
  std::filesystem::path script;   // "continue-chatgpt-elevated.ps1"
  std::filesystem::path log;      // "continue-chatgpt-elevated.log"
  std::filesystem::path result;   // "continue-chatgpt-elevated.result"
};
ContinuationFiles continuationFiles(const std::filesystem::path& package);

// The cached package under a local application-data folder:
// <folder>/Orvane/cache/agents/chatgpt/ChatGPT-x64.msix.
std::filesystem::path cachedChatGPTPackage(const std::filesystem::path& localAppData);

class PackageRegistrar {
 public:
  virtual ~PackageRegistrar() = default;
  // Why packages cannot be registered on this system; nothing when they can.
  virtual Status available() const = 0;
  // Writes what the registration runs (files.script).
  virtual Status prepare(const ContinuationFiles& files) = 0;
  // Registers files.package and checks that a version at least the pending
  // file's targetVersion is registered now. Each chunk of output is handed to
  // `output`. Ends early, with an error, when ctx ends.
  virtual Status run(const Context& ctx, const ContinuationFiles& files,
                     const std::function<void(std::string_view chunk)>& output) = 0;
};

inline constexpr std::string_view kRegistrationUnsupported =
    "ChatGPT MSIX package registration is not supported on this platform";

// This system's registrar. MSIX packages exist only on Windows: here every
// operation fails with kRegistrationUnsupported.
std::shared_ptr<PackageRegistrar> platformPackageRegistrar();

}  // namespace orvane::taskdaemon
