// Update downloads through the dispatcher, as the page calls them, from a
// loopback HTTPS server (its test authority trusted through the desktop's
// extra authority setting), with the progress channel recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "desktop/commands/dispatcher_harness.h"
#include "desktop/lifecycle/name_counter.h"
#include "desktop/update/update_commands.h"
#include "desktop/update/update_download.h"
#include "platform/process_info.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_publisher.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

class UpdateDownloadTest : public DispatcherHarness {
 public:
  UpdateDownloadTest()
      : env_({{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "home").string()}}) {
    registerUpdateCommands(registry, {.dataDirectory = [this] { return Result<fs::path>(dir / "Orvane"); },
                                      .publisherKey = [] { return std::string(); },
                                      .requestExit = [](CommandContext&) {},
                                      .extraCaFile = [this] { return extraCa; }});
  }

  // Serves `content` at `path` with its signature beside it.
  void serveSigned(const std::string& path, const testing::ServedFile& file) {
    server.serve(path, file);
    server.serve(path + ".sig", testing::textFile(publisher.sign(testing::contentOf(file))));
  }
  std::string url(std::string_view path) const { return server.baseURL() + std::string(path); }

  void download(json::Value urls, std::string version = "1.2.3", int channel = 1) {
    call("desktop_download_update",
         {{"urls", std::move(urls)}, {"targetVersion", version}, {"onProgress", {{"__orvaneChannel", channel}}}});
  }

  // The progress messages of one channel, in order.
  std::vector<UpdateProgress> progress(int channel = 1) const {
    std::vector<UpdateProgress> messages;
    for (const auto& entry : sink.entries) {
      if (entry[0] != kChannelMessage || entry[1] != channel) continue;
      const auto& payload = entry[2];
      EXPECT_EQ(payload.size(), 3u);
      messages.push_back({payload.at("downloadedBytes"), payload.at("totalBytes"), payload.at("sourceIndex")});
    }
    return messages;
  }
  std::vector<std::string> updateFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(dir / "Orvane" / "updates")) return names;
    for (const auto& entry : fs::directory_iterator(dir / "Orvane" / "updates"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir;
  testing::RangeServer server{testing::RangeServer::Options{.tls = true}};
  testing::Publisher publisher;
  fs::path extraCa = server.caFile();

 private:
  testing::ScopedEnv env_;
};

TEST_F(UpdateDownloadTest, EveryFailedAddressIsListed) {
  server.serve("/empty.deb", testing::textFile(""));
  server.serve("/unsigned.deb", testing::textFile("installer"));
  download({"http://127.0.0.1:1/Orvane.deb", url("/missing.deb"), url("/empty.deb"), url("/unsigned.deb"),
            url("/Orvane.dmg")});
  runUntilAnswered();
  EXPECT_EQ(failure(0),
            "所有更新下载地址均失败，请重试。更新下载地址必须为 HTTPS；下载地址 2 失败（退出码 22）；"
            "下载地址 3 失败（退出码 0）；下载地址 4 失败（退出码 22）；安装包不适用于 Linux");
  EXPECT_EQ(updateFiles(), std::vector<std::string>{});
}

TEST_F(UpdateDownloadTest, TheTwoAddressesOfTheIssueGiveItsText) {
  download({"http://127.0.0.1:1/Orvane.deb", url("/missing.deb")});
  runUntilAnswered();
  EXPECT_EQ(failure(0), "所有更新下载地址均失败，请重试。更新下载地址必须为 HTTPS；下载地址 2 失败（退出码 22）");
}

TEST_F(UpdateDownloadTest, TheServerIsTrustedOnlyThroughTheNamedAuthorityFile) {
  serveSigned("/Orvane.deb", testing::textFile("installer"));
  extraCa.clear();
  download({url("/Orvane.deb")});
  runUntilAnswered();
  // curl's "peer certificate cannot be authenticated": the system's store alone.
  EXPECT_EQ(failure(0), "所有更新下载地址均失败，请重试。下载地址 1 失败（退出码 60）");

  extraCa = dir / "missing.pem";
  download({url("/Orvane.deb")}, "1.2.3", 2);
  runUntilAnswered();
  EXPECT_EQ(failure(1), "更新证书文件无法读取：" + extraCa.string());
  EXPECT_EQ(updateFiles(), std::vector<std::string>{});
}

TEST_F(UpdateDownloadTest, ASlowSignedDownloadReportsProgressAndKeepsOthersOut) {
  constexpr std::int64_t kSize = 300000;
  serveSigned("/Orvane.deb", testing::patternFile(kSize));
  server.setMisbehaviour([](const testing::RecordedRequest& request, std::size_t) {
    testing::Misbehaviour slow;
    if (request.path == "/Orvane.deb") slow.bytesPerSecond = 200000;
    return slow;
  });
  download({url("/missing.deb"), url("/Orvane.deb?from=page")});
  // Meanwhile: a second call is refused; argument checks come before that.
  g_timeout_add(300, [](gpointer self) {
    auto* test = static_cast<UpdateDownloadTest*>(self);
    test->download({test->url("/other.deb")}, "1.2.3", 2);
    test->download(json::Value::array(), "1.2.3", 3);
    test->download({test->url("/other.deb")}, "1.2", 4);
    return G_SOURCE_REMOVE;
  }, this);
  runUntilAnswered();

  const std::string installer = value(0).get<std::string>();
  const std::string name = fs::path(installer).filename().string();
  std::smatch stem;
  ASSERT_TRUE(std::regex_match(name, stem, std::regex("Orvane-1\\.2\\.3-(\\d+)-(\\d+)\\.deb"))) << name;
  EXPECT_EQ(stem[1], std::to_string(platform::currentProcessId()));
  EXPECT_EQ(fs::path(installer).parent_path(), dir / "Orvane" / "updates");
  EXPECT_EQ(testing::readFile(installer), testing::contentOf(testing::patternFile(kSize)));
  EXPECT_EQ(updateFiles(), (std::vector<std::string>{name, name + ".sig"}));
  EXPECT_EQ(failure(1), "更新正在下载中");
  EXPECT_EQ(failure(2), "更新安装包地址尚未配置");
  EXPECT_EQ(failure(3), "更新版本格式无效");

  drainMainLoop();
  const auto messages = progress();
  ASSERT_GE(messages.size(), 4u);
  std::uint64_t last = 0;
  std::size_t growing = 0;
  for (const auto& message : messages) {
    if (message.sourceIndex == 0) continue;
    EXPECT_EQ(message.sourceIndex, 1u);
    EXPECT_GE(message.downloadedBytes, last);
    growing += message.downloadedBytes > last && last > 0;
    last = message.downloadedBytes;
    if (message.downloadedBytes > 0 && message.downloadedBytes < kSize) {
      EXPECT_EQ(message.totalBytes, kSize);
    }
  }
  EXPECT_GE(growing, 2u);
  // The signature came from the same address with ".sig" on its path.
  bool signatureAsked = false;
  for (const auto& request : server.requests())
    signatureAsked |= request.path == "/Orvane.deb.sig" && request.query == "from=page";
  EXPECT_TRUE(signatureAsked);

  // Stems come from the desktop's one name counter: a name drawn in between
  // (a session or stream id) takes the next value, the next call the one after.
  const std::uint64_t between = nextNameCounter();
  EXPECT_EQ(between, std::stoull(stem[2]) + 1);
  download({url("/Orvane.deb")});
  runUntilAnswered();
  const std::string next = fs::path(value(4).get<std::string>()).filename().string();
  EXPECT_EQ(next, "Orvane-1.2.3-" + std::string(stem[1]) + "-" + std::to_string(between + 1) + ".deb");
}

TEST_F(UpdateDownloadTest, AClosedChannelStopsTheDownloadAndRemovesItsFiles) {
  serveSigned("/Orvane.deb", testing::patternFile(1000000));
  server.setMisbehaviour([](const testing::RecordedRequest&, std::size_t) {
    testing::Misbehaviour slow;
    slow.bytesPerSecond = 100000;
    return slow;
  });
  sink.onEntry = [this](const json::Value& entry) {
    if (entry[0] == kChannelMessage && entry[2].at("downloadedBytes") > 0) channels().close(channels().page(), 1);
  };
  download({url("/Orvane.deb")});
  runUntilAnswered();
  EXPECT_EQ(failure(0), "下载已停止");
  EXPECT_EQ(updateFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::desktop
