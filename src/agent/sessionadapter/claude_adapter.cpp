#include "agent/sessionadapter/claude_adapter.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "agent/sessionadapter/baseline.h"
#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/line_reader.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/reuse.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "Claude Code";

bool isBlank(std::string_view text) { return unicode::trimSpace(text).empty(); }

// The directory cleaned, then with links resolved where that works.
std::string canonicalDirectory(const PathPolicy& paths, std::string_view directory) {
  const std::string cleaned = paths.clean(directory);
  std::error_code ec;
  const fs::path resolved = fs::canonical(cleaned, ec);
  return ec ? cleaned : resolved.string();
}

fs::path slugFolder(const fs::path& projects, std::string_view directory) {
  const std::string slug = claudeProjectSlug(directory);
  return slug.empty() ? projects : projects / slug;
}

// The directory's own project folder first (when it is one), then every other
// subfolder of the projects folder in name order.
std::vector<fs::path> claudeProjectDirs(const fs::path& projects, std::string_view directory) {
  const fs::path own = slugFolder(projects, directory);
  std::vector<fs::path> dirs;
  if (platform::isDirectory(own)) dirs.push_back(own);
  auto entries = platform::listDirectory(projects);
  if (!entries) return dirs;
  for (const auto& name : subdirectories(*entries)) {
    fs::path dir = projects / name;
    if (dir.native() != own.native()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

std::vector<fs::path> historyFilesOf(const fs::path& folder, const std::vector<DirEntry>& entries) {
  std::vector<fs::path> files;
  for (const auto& entry : entries) {
    if (!entry.isDir && hasExtensionFold(entry.name, ".jsonl")) files.push_back(folder / entry.name);
  }
  return files;
}

std::vector<fs::path> claudeHistoryFiles(const fs::path& folder) {
  return historyFilesOf(folder, readDirOrEmpty(folder));
}

// The session identifier a history file is named by; empty for side files.
std::string claudeHistoryID(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string_view id = stem(name);
  return hasIdentifier(id) ? std::string(id) : std::string();
}

struct HistoryLine {
  std::string cwd;
  std::optional<std::string> customTitle;
  std::string title;
  std::string summary;
  std::string slug;
  std::string type;
};

constexpr auto kHistoryLineRecord = json::record<HistoryLine>(
    "claude.historyLine",
    json::field("cwd", &HistoryLine::cwd),
    json::field("customTitle", &HistoryLine::customTitle),
    json::field("title", &HistoryLine::title),
    json::field("summary", &HistoryLine::summary),
    json::field("slug", &HistoryLine::slug),
    json::field("type", &HistoryLine::type));

// A line is used only when it is an object whose known keys hold texts.
std::optional<HistoryLine> decodeHistoryLine(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto out = json::read(kHistoryLineRecord, *value);
  if (!out) return std::nullopt;
  return std::move(*out);
}

struct HistoryMetadata {
  std::string name;
  std::string workingDirectory;
};

HistoryMetadata claudeHistoryMetadata(const fs::path& file) {
  auto reader = LineReader::open(file, 0);
  if (!reader) return {};
  std::string cwd, customTitle, title, summary, slug;
  const auto keepNonEmpty = [](std::string& kept, const std::string& value) {
    if (!value.empty()) kept = unicode::trimSpace(value);
  };
  while (const auto line = reader->next()) {
    const auto record = decodeHistoryLine(*line);
    if (!record) continue;
    if (cwd.empty()) cwd = record->cwd;
    if (record->customTitle) customTitle = unicode::trimSpace(*record->customTitle);
    keepNonEmpty(title, record->title);
    keepNonEmpty(summary, record->summary);
    keepNonEmpty(slug, record->slug);
  }
  HistoryMetadata metadata{.name = {}, .workingDirectory = cwd};
  for (const std::string* name : {&customTitle, &title, &summary, &slug}) {
    if (!name->empty()) {
      metadata.name = *name;
      break;
    }
  }
  return metadata;
}

bool claudeHistoryHasTurns(const fs::path& file) {
  auto reader = LineReader::open(file, kMaxScannedLine);
  if (!reader) return false;
  while (const auto line = reader->next()) {
    const auto value = json::parse(*line);
    if (!value || !value->is_object()) continue;
    const auto type = json::stringMember(*value, "type");
    if (type && *type && (**type == "user" || **type == "assistant")) return true;
  }
  return false;
}

NativeSessionCandidate buildCandidate(const fs::path& file, std::string id, const SourceState& state) {
  auto metadata = claudeHistoryMetadata(file);
  return NativeSessionCandidate{
      .id = std::move(id),
      .name = std::move(metadata.name),
      .workingDirectory = std::move(metadata.workingDirectory),
      .modifiedAt = state.modifiedAt,
      .source = std::string(kSource),
      .resumable = claudeHistoryHasTurns(file),
      .resumabilityKnown = true,
      .sourcePath = file.string(),
      .sourceFingerprint = state.fingerprint,
  };
}

Status openAndClose(const fs::path& file) {
  auto fd = platform::openForRead(file);
  if (!fd) return fail(errorf("open Claude Code history: %w", fd.error()));
  if (auto closed = platform::closeFile(std::move(*fd), file); !closed)
    return fail(errorf("close Claude Code history: %w", closed.error()));
  return {};
}

// Everything discovery reads can be listed and opened.
Status checkReadable(const fs::path& projects) {
  const auto wrap = [](const Error& err) { return fail(errorf("discover Claude Code projects: %w", err)); };
  bool present = false;
  if (auto state = examineSource(projects); !state) {
    if (!state.error().isNotExist()) return wrap(errorf("stat Claude Code project path: %w", state.error()));
  } else if (!state->directory) {
    return wrap(Error(sprintf("Claude Code project path is not a directory: %s", projects.string())));
  } else {
    present = true;
  }
  std::vector<fs::path> dirs;
  if (present) dirs.push_back(projects);
  if (auto entries = platform::listDirectory(projects); !entries) {
    if (!entries.error().isNotExist()) return wrap(entries.error());
  } else {
    for (const auto& name : subdirectories(*entries)) dirs.push_back(projects / name);
  }
  for (const auto& dir : dirs) {
    auto entries = platform::listDirectory(dir);
    if (!entries) {
      if (entries.error().isNotExist()) continue;
      return fail(errorf("read Claude Code project history: %w", entries.error()));
    }
    for (const auto& file : historyFilesOf(dir, *entries)) {
      if (auto opened = openAndClose(file); !opened) return fail(opened.error());
    }
  }
  return {};
}

}  // namespace

std::string claudeProjectSlug(std::string_view directory) {
  std::string slug;
  while (!directory.empty()) {
    const auto c = static_cast<unsigned char>(directory.front());
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    slug += keep ? static_cast<char>(c) : '-';
    directory.remove_prefix(c < 0x80 ? 1 : unicode::decode(directory).size);
  }
  return slug;
}

std::vector<std::string> ClaudeAdapter::captureBaseline(std::string_view workingDirectory) const {
  const fs::path home = providerHome(env_, ".claude");
  if (home.empty() || isBlank(workingDirectory)) return {};
  UniqueIdentifiers ids;
  for (const auto& dir : claudeProjectDirs(home / "projects", canonicalDirectory(env_.paths, workingDirectory))) {
    for (const auto& file : claudeHistoryFiles(dir)) {
      if (auto id = claudeHistoryID(file); !id.empty()) ids.add(id);
    }
  }
  return ids.take();
}

std::string ClaudeAdapter::confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                                            std::string_view, const std::vector<std::string>& baseline) const {
  const std::string wanted(unicode::trimSpace(candidate));
  const fs::path home = providerHome(env_, ".claude");
  if (home.empty() || wanted.empty() || !hasIdentifier(wanted)) return {};
  const fs::path projects = home / "projects";
  const std::string canonical = canonicalDirectory(env_.paths, workingDirectory);
  const fs::path byCleaned = slugFolder(projects, env_.paths.clean(workingDirectory));
  const fs::path byCanonical = slugFolder(projects, canonical);
  if (stringSet(baseline).contains(wanted)) return {};
  for (const auto& dir : claudeProjectDirs(projects, canonical)) {
    if (dir.native() != byCleaned.native() && dir.native() != byCanonical.native()) continue;
    for (const auto& file : claudeHistoryFiles(dir)) {
      if (claudeHistoryID(file) == wanted) return wanted;
    }
  }
  return {};
}

std::vector<NativeSessionCandidate> ClaudeAdapter::discoverIncremental(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path home = providerHome(env_, ".claude");
  if (home.empty()) return {};
  const SourceGroups groups(previous);
  IdentifierSet accepted;
  std::vector<NativeSessionCandidate> found;
  for (const auto& dir : claudeProjectDirs(home / "projects", "")) {
    for (const auto& file : claudeHistoryFiles(dir)) {
      const auto state = examineSource(file);
      if (!state) continue;
      NativeSessionCandidate candidate;
      if (const auto* earlier = groups.reusable(file.string(), state->fingerprint)) {
        candidate = *earlier;
      } else {
        std::string id = claudeHistoryID(file);
        if (id.empty()) continue;
        candidate = buildCandidate(file, std::move(id), *state);
      }
      if (accepted.contains(candidate.id)) continue;
      if (!sameDirectory(env_.paths, candidate.workingDirectory, workingDirectory)) continue;
      accepted.insert(candidate.id);
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

Result<std::vector<NativeSessionCandidate>> ClaudeAdapter::discoverIncrementalChecked(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path home = providerHome(env_, ".claude");
  if (home.empty()) return std::vector<NativeSessionCandidate>{};
  if (auto readable = checkReadable(home / "projects"); !readable) return fail(readable.error());
  return discoverIncremental(workingDirectory, previous);
}

}  // namespace orvane::sessionadapter
