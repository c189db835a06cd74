#include "desktop/update/update_commands.h"

#include <atomic>
#include <memory>
#include <vector>

#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/records/command_replies.h"
#include "desktop/records/strict_records.h"
#include "desktop/shell/desktop_shell.h"
#include "desktop/update/update_download.h"
#include "desktop/update/update_install.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

// Set while a download call runs its body.
std::atomic<bool> downloading{false};

class DownloadingFlag {
 public:
  DownloadingFlag() = default;
  DownloadingFlag(const DownloadingFlag&) = delete;
  DownloadingFlag& operator=(const DownloadingFlag&) = delete;
  bool take() {
    bool expected = false;
    taken_ = downloading.compare_exchange_strong(expected, true);
    return taken_;
  }
  ~DownloadingFlag() {
    if (taken_) downloading.store(false);
  }

 private:
  bool taken_ = false;
};

}  // namespace

UpdatePlaces desktopUpdatePlaces() {
  return {
      .dataDirectory = [] { return dataDirectory(); },
      .publisherKey = [] { return updatePublisherKey(); },
      .requestExit =
          [](CommandContext& context) {
            if (AppHandle* app = context.app()) context.onMainThread([app] { app->requestExit(); });
          },
      .extraCaFile = [] { return updateCaFile(); },
  };
}

void registerUpdateCommands(CommandRegistry& registry, UpdatePlaces updatePlaces) {
  const auto places = std::make_shared<const UpdatePlaces>(std::move(updatePlaces));

  registry.define("desktop_update_info", [](CommandContext&) {
    return strict::directValue(UpdateInfo{std::string(kDesktopVersion), std::string(platform::kPlatformKey)},
                               records::kUpdateInfo);
  });

  registry.define(
      "desktop_download_update",
      [places](CommandContext&, std::vector<std::string> urls, std::string targetVersion,
               Channel onProgress) -> Result<json::Value> {
        if (auto version = parseTargetVersion(targetVersion); !version) return fail(version.error());
        if (urls.empty() || urls.size() > kMaxUpdateAddresses) return fail("更新安装包地址尚未配置");
        DownloadingFlag flag;
        if (!flag.take()) return fail("更新正在下载中");
        auto data = places->dataDirectory();
        if (!data) return fail(data.error());
        auto installer = downloadUpdateInstaller({
            .dataDirectory = *data,
            .targetVersion = std::move(targetVersion),
            .addresses = std::move(urls),
            .extraCaFile = places->extraCaFile(),
            .sendProgress =
                [&onProgress](const UpdateProgress& progress) {
                  return onProgress.send(strict::directValue(progress, records::kUpdateProgress));
                },
        });
        if (!installer) return fail(installer.error());
        return json::Value(installer->string());
      },
      Arg<std::vector<std::string>>{"urls"}, Arg<std::string>{"targetVersion"}, Arg<Channel>{"onProgress"});

  registry.define(
      "desktop_install_update",
      [places](CommandContext& context, std::string path) -> Status {
        auto data = places->dataDirectory();
        if (!data) return fail(data.error());
        if (auto started = runDownloadedInstaller(*data, path, places->publisherKey(), places->installCommand); !started) return started;
        places->requestExit(context);
        return {};
      },
      Arg<std::string>{"path"});
}

}  // namespace orvane::desktop
