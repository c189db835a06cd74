#include "agent/sessionadapter/gemini_adapter.h"

#include <filesystem>

#include "agent/sessionadapter/baseline.h"
#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/gemini_chat.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/reuse.h"
#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "Gemini CLI";

fs::path markerOf(const fs::path& project) { return project / ".project_root"; }

// The project's directory as its marker names it.
Result<std::string> readMarker(const fs::path& project) {
  auto content = platform::readFile(markerOf(project));
  if (!content) return fail(content.error());
  return std::string(unicode::trimSpace(*content));
}

std::string cleanTarget(const PathPolicy& paths, std::string_view workingDirectory) {
  const std::string_view trimmed = unicode::trimSpace(workingDirectory);
  return trimmed.empty() ? std::string() : paths.clean(trimmed);
}

// The chats folders of a directory: those of every project whose marker names
// it (every project with a readable marker for an empty target); failing that,
// the project named like the directory's last element, or for an empty target
// every project that has a chats folder.
std::vector<fs::path> geminiProjectDirs(const fs::path& root, const PathPolicy& paths,
                                        std::string_view workingDirectory) {
  auto entries = platform::listDirectory(root);
  if (!entries) return {};
  const std::string target = cleanTarget(paths, workingDirectory);
  const auto projects = subdirectories(*entries);
  std::vector<fs::path> chats;
  for (const auto& project : projects) {
    const auto marker = readMarker(root / project);
    if (marker && sameDirectory(paths, *marker, target)) chats.push_back(root / project / "chats");
  }
  if (!chats.empty()) return chats;
  if (!target.empty()) {
    const std::string last = paths.base(target);
    if (last != "." && last != "/" && last != "\\" && platform::isDirectory(root / last)) chats.push_back(root / last / "chats");
    return chats;
  }
  for (const auto& project : projects) {
    if (platform::isDirectory(root / project / "chats")) chats.push_back(root / project / "chats");
  }
  return chats;
}

std::vector<fs::path> chatFilesOf(const fs::path& folder, const std::vector<DirEntry>& entries) {
  std::vector<fs::path> files;
  for (const auto& entry : entries) {
    if (entry.isDir) continue;
    if (hasExtensionFold(entry.name, ".json") || hasExtensionFold(entry.name, ".jsonl")) {
      files.push_back(folder / entry.name);
    }
  }
  return files;
}

std::vector<fs::path> chatFiles(const fs::path& folder) { return chatFilesOf(folder, readDirOrEmpty(folder)); }

std::optional<GeminiChat> readChat(const fs::path& file) {
  const auto content = platform::readFile(file);
  if (!content) return std::nullopt;
  return geminiChatMetadata(*content);
}

NativeSessionCandidate buildCandidate(const fs::path& file, GeminiChat chat, std::string workingDirectory,
                                      const SourceState& state) {
  return NativeSessionCandidate{
      .id = std::move(chat.sessionId),
      .name = std::move(chat.name),
      .workingDirectory = std::move(workingDirectory),
      .modifiedAt = state.modifiedAt,
      .source = std::string(kSource),
      .resumable = chat.hasTurn,
      .resumabilityKnown = true,
      .sourcePath = file.string(),
      .sourceFingerprint = state.fingerprint,
  };
}

// The chats folder of a chosen project, checked: a missing one is passed over.
Result<bool> checkedChats(const fs::path& chats) {
  auto state = examineSource(chats);
  if (!state) {
    if (state.error().isNotExist()) return false;
    return fail(errorf("stat Gemini project chats: %w", state.error()));
  }
  if (!state->directory) return fail(Error(sprintf("Gemini chats path is not a directory: %s", chats.string())));
  return true;
}

// geminiProjectDirs that fails on what it cannot read.
Result<std::vector<fs::path>> checkedProjectDirs(const fs::path& root, const PathPolicy& paths,
                                                 std::string_view workingDirectory) {
  std::vector<fs::path> chats;
  auto entries = platform::listDirectory(root);
  if (!entries) {
    if (entries.error().isNotExist()) return chats;
    return fail(entries.error());
  }
  const std::string target = cleanTarget(paths, workingDirectory);
  const auto projects = subdirectories(*entries);
  std::vector<fs::path> chosen;
  for (const auto& project : projects) {
    const auto marker = readMarker(root / project);
    if (!marker) {
      if (marker.error().isNotExist()) continue;
      return fail(errorf("read project marker %s: %w", (root / project).string(), marker.error()));
    }
    if (sameDirectory(paths, *marker, target)) chosen.push_back(root / project);
  }
  if (chosen.empty() && !target.empty()) {
    const std::string last = paths.base(target);
    if (last != "." && last != "/" && last != "\\" && platform::isDirectory(root / last)) chosen.push_back(root / last);
  } else if (chosen.empty()) {
    for (const auto& project : projects) chosen.push_back(root / project);
  }
  for (const auto& project : chosen) {
    auto present = checkedChats(project / "chats");
    if (!present) return fail(present.error());
    if (*present) chats.push_back(project / "chats");
  }
  return chats;
}

}  // namespace

std::vector<std::string> GeminiAdapter::captureBaseline(std::string_view workingDirectory) const {
  const fs::path home = providerHome(env_, ".gemini");
  if (home.empty()) return {};
  UniqueIdentifiers ids;
  for (const auto& chats : geminiProjectDirs(home / "tmp", env_.paths, workingDirectory)) {
    for (const auto& file : chatFiles(chats)) {
      if (const auto chat = readChat(file); chat && !chat->sessionId.empty()) ids.add(chat->sessionId);
    }
  }
  return ids.take();
}

std::string GeminiAdapter::confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                                            std::string_view, const std::vector<std::string>& baseline) const {
  const std::string wanted(unicode::trimSpace(candidate));
  const fs::path home = providerHome(env_, ".gemini");
  if (home.empty() || wanted.empty() || !hasIdentifier(wanted) || stringSet(baseline).contains(wanted)) return {};
  for (const auto& chats : geminiProjectDirs(home / "tmp", env_.paths, workingDirectory)) {
    for (const auto& file : chatFiles(chats)) {
      if (const auto chat = readChat(file); chat && chat->sessionId == wanted) return wanted;
    }
  }
  return {};
}

std::vector<NativeSessionCandidate> GeminiAdapter::discoverIncremental(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path home = providerHome(env_, ".gemini");
  if (home.empty()) return {};
  const SourceGroups groups(previous);
  IdentifierSet accepted;
  std::vector<NativeSessionCandidate> found;
  for (const auto& chats : geminiProjectDirs(home / "tmp", env_.paths, workingDirectory)) {
    for (const auto& file : chatFiles(chats)) {
      const auto state = examineSource(file);
      if (!state) continue;
      NativeSessionCandidate candidate;
      if (const auto* earlier = groups.reusable(file.string(), state->fingerprint)) {
        candidate = *earlier;
      } else {
        auto chat = readChat(file);
        if (!chat || chat->sessionId.empty()) continue;
        candidate = buildCandidate(file, std::move(*chat), readMarker(chats.parent_path()).value_or(""), *state);
      }
      if (!accepted.insert(candidate.id).second) continue;
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

Result<std::vector<NativeSessionCandidate>> GeminiAdapter::discoverIncrementalChecked(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path home = providerHome(env_, ".gemini");
  if (home.empty()) return std::vector<NativeSessionCandidate>{};
  auto folders = checkedProjectDirs(home / "tmp", env_.paths, workingDirectory);
  if (!folders) return fail(errorf("discover Gemini projects: %w", folders.error()));
  const SourceGroups groups(previous);
  IdentifierSet accepted;
  std::vector<NativeSessionCandidate> found;
  for (const auto& chats : *folders) {
    auto entries = platform::listDirectory(chats);
    if (!entries) {
      if (entries.error().isNotExist()) continue;
      return fail(errorf("read Gemini chat directory: %w", entries.error()));
    }
    for (const auto& file : chatFilesOf(chats, *entries)) {
      auto state = examineSource(file);
      if (!state) return fail(errorf("stat Gemini chat: %w", state.error()));
      NativeSessionCandidate candidate;
      if (const auto* earlier = groups.reusable(file.string(), state->fingerprint)) {
        candidate = *earlier;
      } else {
        auto content = platform::readFile(file);
        if (!content) return fail(errorf("read Gemini chat: %w", content.error()));
        auto chat = geminiChatMetadata(*content);
        if (!chat || chat->sessionId.empty()) continue;
        auto marker = readMarker(chats.parent_path());
        if (!marker && !marker.error().isNotExist()) {
          return fail(errorf("read Gemini project marker: %w", marker.error()));
        }
        candidate = buildCandidate(file, std::move(*chat), marker.value_or(""), *state);
      }
      if (!accepted.insert(candidate.id).second) continue;
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

}  // namespace orvane::sessionadapter
