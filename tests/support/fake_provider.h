#pragma once
// A model provider on a loopback port for tests and benchmarks: records every
// request, answers JSON, event streams with paced or gated events, gzip
// bodies and scripted failures, and counts the TCP connections it accepted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: escaped path and query
  std::string path;    // escaped path
  std::string query;   // raw query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it (from 1)

  // The first value of a header (any letter case), empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

// A request head (request line and header lines, without the blank line);
// a proxy's absolute target gives its path too.
RecordedRequest parseRequestHead(const std::string& head);

// Lets a test release the events of a stream one by one.
class Gate {
 public:
  // Allows events up to and including `index`.
  void open(std::size_t index);
  // Waits until event `index` may go (false after `timeout`).
  bool wait(std::size_t index, std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t allowed_ = 0;
};

struct FakeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  std::string body = R"({"ok":true})";
  // Sent gzip-encoded with Content-Encoding: gzip.
  bool gzip = false;
  // Waits this long before the status line.
  std::chrono::milliseconds delay{0};
  // An event stream: each event goes as its own chunk after its pause (and,
  // with a gate, once the gate lets it go).
  std::vector<std::pair<std::chrono::milliseconds, std::string>> events{};
  std::shared_ptr<Gate> gate{};
  // Closes the connection instead of answering.
  bool closeWithoutAnswer = false;
};

FakeAnswer jsonAnswer(int status, std::string body);
FakeAnswer sseAnswer(std::vector<std::string> events, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // The answer for every request not covered by a script or handler.
  void setDefault(FakeAnswer answer);
  // Answers for the next requests, in order.
  void script(std::vector<FakeAnswer> answers);
  // Decides each answer itself (takes precedence over the default).
  void setHandler(std::function<FakeAnswer(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;
  // Connections open right now.
  std::size_t activeConnections() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Stops recording (the benchmark serves millions of requests).
  void setRecording(bool on);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loopback port where nothing listens (connections are refused), held
// for the rest of the process so that no other server takes it.
int closedPort();
// The gzip form of `data` (stored blocks; any gzip reader takes it).
std::string gzipStored(std::string_view data);

}  // namespace orvane::testing
