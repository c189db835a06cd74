// The api-proxy mode: one local API router as a process of its own, its
// configuration from a file or from standard input, where every further line
// replaces the running configuration.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <memory>
#include <thread>

#include "agent/apiproxy/config.h"
#include "agent/apiproxy/router.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "common/json.h"
#include "platform/signals.h"
#include "common/structured_log.h"
#include "common/unicode.h"
#include "platform/unique_fd.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

constexpr std::size_t kMaxReloadLine = 65536;

Error readError(int err) { return Error::fromErrno(sprintf("read /dev/stdin: %s", std::strerror(err)), err); }

// Reads standard input line by line; what was read past a line stays for the
// next call.
class LineReader {
 public:
  // The next line without its line feed; nullopt at the end of input, on a
  // read error, or for a line longer than `limit`.
  std::optional<std::string> next(std::size_t limit, int* error = nullptr) {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        if (end > limit) return std::nullopt;
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (buffer_.size() > limit) return std::nullopt;
      char chunk[16 * 1024];
      const auto n = platform::readSome(platform::kStdinFd, chunk);
      if (!n || *n == 0) {
        if (!n && error != nullptr) *error = n.error().errnum();
        if (buffer_.empty()) return std::nullopt;
        std::string last;
        last.swap(buffer_);
        return last;  // a last line without a line feed
      }
      buffer_.append(chunk, *n);
    }
  }

 private:
  std::string buffer_;
};

}  // namespace

int runApiProxyMode(const std::vector<std::string>& args) {
  FlagSet flags("api-proxy");
  std::string& configPath = flags.stringFlag("config", "", "JSON config path; stdin when omitted");
  flags.parseOrExit(args);

  const bool fromStdin = unicode::trimSpace(configPath).empty();
  auto reader = std::make_shared<LineReader>();
  std::string text;
  if (!fromStdin) {
    auto file = platform::openForRead(configPath);
    if (!file) fail("open API proxy config: %v", file.error());
    auto content = platform::readAll(file->get(), configPath);
    if (!content) fail("read API proxy config: %v", content.error());
    text = std::move(*content);
  } else {
    int error = 0;
    auto line = reader->next(std::numeric_limits<std::size_t>::max(), &error);
    if (!line && error != 0) fail("read API proxy config: %v", readError(error));
    text = line.value_or("");
  }
  auto config = apiproxy::configFromJson(text);
  if (!config) fail("decode API proxy config: %v", config.error());

  const Context ctx = platform::cancelOnSignals(Context::background());
  auto made = apiproxy::Runtime::create(log::StructuredLogger::processLogger(), std::move(*config));
  if (!made) fail("create API proxy: %v", made.error());
  std::shared_ptr<apiproxy::Runtime> router = std::move(*made);
  auto address = router->start(ctx);
  if (!address) fail("start API proxy: %v", address.error());

  json::Value out = json::Value::object();
  out["address"] = *address;
  const std::string line = json::marshal(out) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    fail("encode API proxy address: %v", Error::fromErrno("write /dev/stdout", errno));
  }

  if (fromStdin) {
    // Later lines replace the configuration; what does not decode or check
    // out is ignored. The reader ends with the input or at an overlong line.
    std::thread([router, reader] {
      while (auto next = reader->next(kMaxReloadLine)) {
        auto reloaded = apiproxy::configFromJson(*next);
        if (reloaded) (void)router->reload(std::move(*reloaded));
      }
    }).detach();
  }

  auto ended = router->wait();
  if (!ended) fail("API proxy stopped: %v", ended.error());
  (void)router->close(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  return 0;
}

}  // namespace orvane::cli
