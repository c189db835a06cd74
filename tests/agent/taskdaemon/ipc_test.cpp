#include "agent/taskdaemon/ipc/protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/unique_fd.h"
#include "platform/local_socket.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;

// A one-connection server: reads the request line, then runs `script` on the
// connection.
class FakeDaemon {
 public:
  using Script = std::function<void(int fd, const std::string& requestLine)>;

  explicit FakeDaemon(Script script) : endpoint_((dir_.path() / "d.sock").string()) {
    auto listener = platform::LocalListener::listen(endpoint_);
    EXPECT_TRUE(listener.has_value());
    listener_.emplace(std::move(listener.value()));
    thread_ = std::thread([this, script = std::move(script)] {
      auto peer = listener_->accept(Context::background());
      if (!peer) return;
      std::string line;
      char c = 0;
      while (::read(peer->get(), &c, 1) == 1 && c != '\n') line += c;
      request_ = line;
      script(peer->get(), line);
    });
  }
  ~FakeDaemon() {
    if (listener_) listener_->close();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& endpoint() const { return endpoint_; }
  // The request line, once the connection has been served.
  const std::string& request() {
    if (listener_) listener_->close();
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  testing::TempDir dir_;
  std::string endpoint_;
  std::optional<platform::LocalListener> listener_;
  std::thread thread_;
  std::string request_;
};

void writeText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(IpcRecords, RequestIsWrittenInFieldOrderWithEmptyMembersLeftOut) {
  Request full;
  full.version = 17;
  full.action = "a";
  full.taskId = "t";
  full.job = json::Value::object({{"agentId", "x"}});
  full.key = "k";
  full.value = json::RawValue{"null"};  // a present null is kept
  full.session = json::Value::object();
  full.sessionId = "s";
  full.nativeSessionId = "n";
  full.sessionCursor = 3;
  full.sessionCursorKey = "ck";
  full.sessionPageSize = 4;
  full.sessionQuery = "q";
  full.recoveryAgentId = "ra";
  full.recoveryDirectory = "rd";
  full.sessionName = "sn";
  full.attachmentId = "ai";
  full.attachmentKind = "app";
  full.cursor = 18446744073709551615ull;
  full.data = "ZA==";
  full.cols = 80;
  full.rows = 24;
  full.agentId = "ag";
  full.proxy = json::Value::array();
  full.runtime = json::Value::object();
  EXPECT_EQ(encodeLine(full),
            R"({"version":17,"action":"a","taskId":"t","job":{"agentId":"x"},"key":"k","value":null,"session":{},)"
            R"("sessionId":"s","nativeSessionId":"n","sessionCursor":3,"sessionCursorKey":"ck","sessionPageSize":4,)"
            R"("sessionQuery":"q","recoveryAgentId":"ra","recoveryDirectory":"rd","sessionName":"sn",)"
            R"("attachmentId":"ai","attachmentKind":"app","cursor":18446744073709551615,"data":"ZA==","cols":80,)"
            R"("rows":24,"agentId":"ag","proxy":[],"runtime":{}})"
            "\n");
  EXPECT_EQ(encodeLine(Request{}), "{\"version\":0,\"action\":\"\"}\n");
}

TEST(IpcRecords, ResponseIsWrittenInFieldOrderAndEmptyListsAreLeftOut) {
  Response r = Response::success();
  r.version = "v";
  r.startedAt = "s";
  r.executable = "e";
  r.workerPath = "w";
  r.error = "<&>";
  r.task = json::Value::object();
  r.tasks = {json::Value::object()};
  r.value = json::Value(1);
  r.session = json::Value::object();
  r.sessions = {json::Value::object()};
  r.nextCursor = 2;
  r.nextCursorKey = "nk";
  r.hasMore = true;
  r.recovery = {json::Value::object()};
  r.attach = json::Value::object();
  r.runtime = json::Value::object();
  r.runtimes = {json::Value::object()};
  r.log = "l";
  EXPECT_EQ(encodeLine(r),
            R"({"ok":true,"version":"v","startedAt":"s","executable":"e","workerPath":"w","error":"\u003c\u0026\u003e",)"
            R"("task":{},"tasks":[{}],"value":1,"session":{},"sessions":[{}],"nextCursor":2,"nextCursorKey":"nk",)"
            R"("hasMore":true,"recovery":[{}],"attach":{},"runtime":{},"runtimes":[{}],"log":"l"})"
            "\n");
  EXPECT_EQ(encodeLine(Response::success()), "{\"ok\":true}\n");
}

TEST(IpcRecords, RequestDecodingIsLenientAboutKeysAndStrictAboutTypes) {
  auto parsed = json::parse(R"({"VERSION":17,"Action":"ping","unknown":[1],"job":null,"value":null,"cols":65535})");
  ASSERT_TRUE(parsed);
  auto request = decodeRequest(*parsed);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->version, 17);
  EXPECT_EQ(request->action, "ping");
  EXPECT_FALSE(request->job.has_value());
  ASSERT_TRUE(request->value.has_value());  // null stays a value
  EXPECT_EQ(request->value->text, "null");
  EXPECT_EQ(request->cols, 65535);

  const struct {
    const char* text;
    const char* error;
  } invalid[] = {
      {R"({"version":17,"cols":70000})", "json: cannot unmarshal number 70000 into Go value of type uint16"},
      {R"({"version":"17"})", "json: cannot unmarshal string into Go value of type int"},
      {R"({"job":"x"})", "json: cannot unmarshal string into Go value of type agentjob.Request"},
      {R"({"cursor":-1})", "json: cannot unmarshal number -1 into Go value of type uint64"},
      {R"([1])", "json: cannot unmarshal array into Go value of type taskdaemon.Request"},
  };
  for (const auto& c : invalid) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto decoded = decodeRequest(*value);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), c.error) << c.text;
  }
}

TEST(IpcRecords, RequestValueKeepsTheTextItWasSentAs) {
  for (const std::string value : {"2.50", "1e-7", R"({"b":1, "a":2})", R"("\u00e9")", "null"}) {
    const std::string line = R"({"action":"state_put","key":"k","VALUE":)" + value + "}";
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed);
    auto request = decodeRequest(*parsed, line);
    ASSERT_TRUE(request) << request.error().message();
    ASSERT_TRUE(request->value.has_value()) << value;
    EXPECT_EQ(request->value->text, value);
    // Written again as it came (compacted).
    Request sent;
    sent.value = json::RawValue{value};
    EXPECT_EQ(encodeLine(sent), R"({"version":0,"action":"","value":)" + json::compact(value) + "}\n");
  }
}

TEST(IpcCall, ARefusalComesBackWithTheReplyAndItsText) {
  FakeDaemon daemon([](int fd, const std::string&) { writeText(fd, "{\"ok\":false}\n"); });
  Request request;
  request.action = "ping";
  const CallResult result = call(Context::withTimeout(Context::background(), 5s), daemon.endpoint(), request);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "");
  EXPECT_FALSE(result.response.ok);
  EXPECT_TRUE(result.answered);
  EXPECT_EQ(daemon.request(), R"({"version":17,"action":"ping"})");
}

TEST(IpcCall, AReplyFarAboveTheRequestLimitIsRead) {
  const std::string big(3 << 20, 'x');
  FakeDaemon daemon([&](int fd, const std::string&) { writeText(fd, "{\"ok\":true,\"log\":\"" + big + "\"}\n"); });
  const CallResult result = call(Context::withTimeout(Context::background(), 10s), daemon.endpoint(), Request{});
  ASSERT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_EQ(result.response.log.size(), big.size());
}

TEST(IpcCall, FailsWithoutADaemonAndAtItsDeadline) {
  const testing::TempDir dir;
  const std::string nowhere = (dir.path() / "none.sock").string();
  const CallResult missing = call(Context::withTimeout(Context::background(), 5s), nowhere, Request{});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "open " + nowhere + ": no such file or directory");
  EXPECT_FALSE(missing.answered);

  FakeDaemon silent([](int fd, const std::string&) { readAll(fd); });
  const auto started = std::chrono::steady_clock::now();
  const CallResult late = call(Context::withTimeout(Context::background(), 300ms), silent.endpoint(), Request{});
  ASSERT_TRUE(late.error.has_value());
  EXPECT_EQ(late.error->message(), "i/o timeout");
  EXPECT_FALSE(late.answered);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(IpcStream, CopiesEverythingAfterTheFirstLine) {
  FakeDaemon daemon([](int fd, const std::string&) {
    writeText(fd, "{\"ok\":true}\nfirst ");
    writeText(fd, "second");
  });
  Pipe out;
  Request request;
  request.action = "session_stream";
  const Status status = stream(Context::background(), daemon.endpoint(), out.write.get(), request);
  EXPECT_TRUE(status) << status.error().message();
  out.write.reset();
  EXPECT_EQ(readAll(out.read.get()), "first second");
}

TEST(IpcStream, ARefusalIsAnErrorWithTheDaemonsText) {
  FakeDaemon daemon([](int fd, const std::string&) { writeText(fd, "{\"ok\":false,\"error\":\"session is not running\"}\n"); });
  Pipe out;
  const Status status = stream(Context::background(), daemon.endpoint(), out.write.get(), Request{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "session is not running");
}

TEST(IpcBridge, ReportsWhichSideEndedFirst) {
  {  // The input ends: the bridge returns at once with inputEnded.
    FakeDaemon daemon([](int fd, const std::string&) {
      writeText(fd, "{\"ok\":true}\n");
      readAll(fd);
    });
    Pipe in;
    Pipe out;
    in.write.reset();
    const BridgeResult result = bridge(Context::background(), daemon.endpoint(), in.read.get(), out.write.get(), {});
    EXPECT_TRUE(result.inputEnded);
    EXPECT_TRUE(result.status);
  }
  {  // The daemon echoes one line and closes: the output side ends first.
    FakeDaemon daemon([](int fd, const std::string&) {
      writeText(fd, "{\"ok\":true}\n");
      std::string line;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
      writeText(fd, "echo:" + line);
    });
    Pipe in;
    Pipe out;
    writeText(in.write.get(), "hello\n");
    const BridgeResult result = bridge(Context::background(), daemon.endpoint(), in.read.get(), out.write.get(), {});
    EXPECT_FALSE(result.inputEnded);
    EXPECT_TRUE(result.status);
    out.write.reset();
    EXPECT_EQ(readAll(out.read.get()), "echo:hello");
    // The input copy is still reading: end its input, and leave the
    // descriptor open under it.
    in.write.reset();
    (void)in.read.release();
  }
}

TEST(IpcBridge, EndsWithTheContext) {
  FakeDaemon daemon([](int fd, const std::string&) {
    writeText(fd, "{\"ok\":true}\n");
    readAll(fd);
  });
  Pipe in;  // never written, never closed
  Pipe out;
  const Context ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  const BridgeResult result = bridge(ctx, daemon.endpoint(), in.read.get(), out.write.get(), {});
  canceller.join();
  EXPECT_FALSE(result.inputEnded);
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(result.status.error().is(errCanceled()));
  // The input copy is still reading: end its input, and leave the
  // descriptor open under it.
  in.write.reset();
  (void)in.read.release();
}

}  // namespace
}  // namespace orvane::taskdaemon
