#include "desktop/update/update_download.h"


#include <array>
#include <optional>
#include <span>

#include "common/crypto.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/lifecycle/name_counter.h"
#include "desktop/shell/url/web_url.h"
#include "platform/environment.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/process_info.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCurlProgram = "curl";

std::uint64_t fileSize(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The address of an installer's signature: ".sig" after the path, the
// query kept.
std::string signatureAddress(std::string_view address) {
  WebUrl url = *parseWebUrl(address);
  if (url.path.empty()) url.path.emplace_back();
  url.path.back() += kSignatureSuffix;
  return url.href();
}

// The files of one download call.
struct DownloadFiles {
  fs::path partial;
  fs::path headers;
  fs::path signature;  // the signature's partial file

  void removeAll() const {
    platform::removeFile(partial);
    platform::removeFile(headers);
    platform::removeFile(signature);
  }
};

struct CurlOutcome {
  enum Kind { Ended, NotStarted, Stopped, Unreadable } kind;
  int exitCode = 0;
  std::string text = {};
};

// Runs curl for one file, reporting progress until it ends. `progress`
// gives the message to send before each wait.
CurlOutcome runCurl(std::string_view address, const fs::path& output, const fs::path& headers,
                    const std::function<UpdateProgress()>& progress, const UpdateDownload& download) {
  std::vector<std::string> arguments{
      "--fail", "--location", "--silent", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
      "--max-time", "1800", "--retry", "1", "--dump-header", headers.string(), "--output", output.string()};
  if (!download.extraCaFile.empty()) {
    // --cacert alone would replace the system's authorities: name their folder too.
    arguments.insert(arguments.end(), {"--cacert", download.extraCaFile.string(), "--capath",
                                       crypto::systemCertificateFolder()});
  }
  arguments.push_back(std::string(address));
  platform::SpawnOptions command = helperCommand(std::string(kCurlProgram), std::move(arguments));
  command.newProcessGroup = true;
  if (auto allowed = ensureLaunchAllowed(); !allowed) return {CurlOutcome::NotStarted, 0, allowed.error().message()};
  auto started = platform::spawnProcess(command);
  if (!started) return {CurlOutcome::NotStarted, 0, started.error().message()};
  platform::ChildProcess& curl = *started;
  while (true) {
    if (!download.sendProgress(progress())) {
      (void)terminateProcessTree(curl);
      return {CurlOutcome::Stopped};
    }
    const int pidfd = curl.pidfd();
    const auto ended =
        platform::waitAnyReadable(std::span(&pidfd, 1), std::chrono::steady_clock::now() + download.pollInterval);
    if (!ended) {
      (void)terminateProcessTree(curl);
      return {CurlOutcome::Unreadable, 0, ended.error().message()};
    }
    if (!*ended) continue;
    const auto status = curl.wait();
    if (!status) {
      (void)terminateProcessTree(curl);
      return {CurlOutcome::Unreadable, 0, status.error().message()};
    }
    return {CurlOutcome::Ended, *status};
  }
}

}  // namespace

Status parseTargetVersion(std::string_view text) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const auto value = part.starts_with('+') ? std::nullopt : parseUnsignedDecimal(part);
    if (!value || *value > 4294967295u) return fail("更新版本格式无效");
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return fail("更新版本格式无效");
  return {};
}

Result<std::string> checkUpdateDownload(std::string_view address) {
  const auto url = parseWebUrl(address);
  if (!url) return fail("更新下载地址无效");
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->fragment) {
    return fail("更新下载地址必须为 HTTPS");
  }
  // The system's package tool installs the update, so only its package
  // form is taken; an installer of another system (or a path that names no
  // package at all) would never install here.
  const std::string path = unicode::toLowerAscii(url->pathname());
  if (path.ends_with("." + std::string(kUpdatePackageExtension))) return std::string(kUpdatePackageExtension);
  return fail(std::string(kForeignPackageText));
}

std::uint64_t readContentLength(std::string_view headers) {
  std::uint64_t length = 0;
  std::size_t start = 0;
  while (start <= headers.size()) {
    const auto end = headers.find('\n', start);
    const std::string_view line = headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const auto name = unicode::trimSpace(line.substr(0, colon));
      if (unicode::toLowerAscii(name) == "content-length") {
        if (const auto value = parseUnsignedDecimal(unicode::trimSpace(line.substr(colon + 1)))) length = *value;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return length;
}

fs::path updateCaFile() {
  const auto configured = platform::environmentVariable(kUpdateCaFileVariable);
  if (!configured || unicode::trimSpace(*configured).empty()) return {};
  return fs::path(*configured);
}

Result<fs::path> downloadUpdateInstaller(const UpdateDownload& download) {
  if (!download.extraCaFile.empty() && !platform::isRegularFile(download.extraCaFile)) {
    return fail("更新证书文件无法读取：" + download.extraCaFile.string());
  }
  const fs::path folder = download.dataDirectory / kUpdatesFolder;
  if (auto created = platform::ensureDir(folder); !created) return fail("无法创建更新目录：" + created.error().message());
  const std::string name = sprintf("%s%s-%d-%d", kInstallerPrefix, download.targetVersion, platform::currentProcessId(),
                                   nextNameCounter());
  const DownloadFiles files{folder / (name + ".part"), folder / (name + ".headers"),
                            folder / (name + std::string(kSignatureSuffix) + ".part")};
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < download.addresses.size(); ++i) {
    const std::string& address = download.addresses[i];
    const auto extension = checkUpdateDownload(address);
    if (!extension) {
      failures.push_back(extension.error().message());
      continue;
    }
    files.removeAll();
    std::uint64_t total = 0;
    const auto installerProgress = [&] {
      const auto headers = platform::readFile(files.headers);
      total = headers ? readContentLength(*headers) : 0;
      return UpdateProgress{fileSize(files.partial), total, i};
    };
    // While the signature comes, the installer's own figures stand.
    const auto signatureProgress = [&] { return UpdateProgress{fileSize(files.partial), total, i}; };

    CurlOutcome outcome = runCurl(address, files.partial, files.headers, installerProgress, download);
    const bool installerDone = outcome.kind == CurlOutcome::Ended && outcome.exitCode == 0 && fileSize(files.partial) > 0;
    if (installerDone) {
      platform::removeFile(files.headers);
      outcome = runCurl(signatureAddress(address), files.signature, files.headers, signatureProgress, download);
    }
    switch (outcome.kind) {
      case CurlOutcome::Stopped:
        files.removeAll();
        return fail("下载已停止");
      case CurlOutcome::Unreadable:
        files.removeAll();
        return fail("无法读取下载结果：" + outcome.text);
      case CurlOutcome::NotStarted:
        failures.push_back("无法启动下载器：" + outcome.text);
        continue;
      case CurlOutcome::Ended:
        break;
    }
    platform::removeFile(files.headers);
    if (installerDone && outcome.exitCode == 0 && fileSize(files.signature) > 0) {
      const fs::path installer = folder / (name + "." + *extension);
      auto saved = platform::renameFile(files.partial, installer);
      if (saved) {
        saved = platform::renameFile(files.signature, fs::path(installer.string() + std::string(kSignatureSuffix)));
      }
      if (!saved) {
        files.removeAll();
        return fail("无法保存安装包：" + saved.error().message());
      }
      return installer;
    }
    failures.push_back(sprintf("下载地址 %d 失败（退出码 %d）", i + 1, outcome.exitCode));
  }
  files.removeAll();
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "；") + failure;
  return fail("所有更新下载地址均失败，请重试。" + joined);
}

}  // namespace orvane::desktop
