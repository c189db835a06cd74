// The checks before and during an update download: target versions,
// download addresses and the expected size from curl's header dump.

#include <gtest/gtest.h>

#include "desktop/update/update_download.h"

namespace orvane::desktop {
namespace {

TEST(UpdateChecks, TargetVersionsAreThreeNumbersAsGiven) {
  for (const std::string_view accepted : {"1.2.3", "0.2.152", "01.2.3", "4294967295.0.0"}) {
    EXPECT_TRUE(parseTargetVersion(accepted)) << accepted;
  }
  for (const std::string_view refused :
       {"1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "1.a.3", "1.2.4294967296", "1..3", "", "+1.2.3", "1.-2.3",
        "99999999999999999999999.1.1"}) {
    const auto checked = parseTargetVersion(refused);
    ASSERT_FALSE(checked) << refused;
    EXPECT_EQ(checked.error().message(), "更新版本格式无效");
  }
}

TEST(UpdateChecks, AddressesArePlainHttpsAndNameAPackageOfThisSystem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://dl.example.com/orvane_0.2.153_amd64.deb", "deb"},
      {"https://dl.example.com/Orvane.DEB?token=1", "deb"},
      {"  https://dl.example.com/a.deb", "deb"},
      {"https://dl.example.com/a.deb/", "安装包不适用于 Linux"},
      {"https://dl.example.com/latest", "安装包不适用于 Linux"},
      {"https://dl.example.com/Orvane.exe", "安装包不适用于 Linux"},
      {"https://dl.example.com/Orvane.msi", "安装包不适用于 Linux"},
      {"https://dl.example.com/Orvane.dmg", "安装包不适用于 Linux"},
      {"https://dl.example.com/x.PKG", "安装包不适用于 Linux"},
      {"https://dl.example.com/x.rpm", "安装包不适用于 Linux"},
      {"http://dl.example.com/Orvane.exe", "更新下载地址必须为 HTTPS"},
      {"https://user@dl.example.com/Orvane.exe", "更新下载地址必须为 HTTPS"},
      {"https://:secret@dl.example.com/Orvane.exe", "更新下载地址必须为 HTTPS"},
      {"https://dl.example.com/Orvane.exe#x", "更新下载地址必须为 HTTPS"},
      {"ftp://dl.example.com/Orvane.exe", "更新下载地址必须为 HTTPS"},
      {"dl.example.com/Orvane.exe", "更新下载地址无效"},
      {"https://", "更新下载地址无效"},
  };
  for (const auto& [address, expected] : cases) {
    const auto checked = checkUpdateDownload(address);
    EXPECT_EQ(checked ? *checked : checked.error().message(), expected) << address;
  }
}

TEST(UpdateChecks, TheLastContentLengthOfTheDumpWins) {
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
      {"HTTP/1.1 302 Found\r\ncontent-length: 5\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\nCONTENT-LENGTH: 99\r\n\r\n", 99},
      {"Content-Length: +42\n", 42},
      {"Content-Length: 7\nContent-Length: -1\n", 7},
      {"Content-Length: 7\nContent-Length: 18446744073709551616\n", 7},
      {"Content-Length: 18446744073709551615\n", 18446744073709551615u},
      {"Content-Length: 1 2\n", 0},
      {"X-Content-Length: 5\n", 0},
      {"Content-Length:\n", 0},
  };
  for (const auto& [headers, expected] : cases) EXPECT_EQ(readContentLength(headers), expected) << headers;
}

}  // namespace
}  // namespace orvane::desktop
