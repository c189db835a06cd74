#pragma once
// A file server on a loopback port for download tests and benchmarks: it
// answers GET with the whole file or, for "Range: bytes=N-" with a matching
// If-Range, its rest (206, or 416 past the end), and can misbehave on
// request: ignore ranges, break off, stall, trickle, redirect, answer any
// status. Plain HTTP, or HTTPS with a certificate authority made when it
// starts. It is its own forward proxy too: a CONNECT is recorded, answered
// and the tunnel served like a direct connection. Every connection ends
// after one answer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_provider.h"

namespace orvane::testing {

// File content by offset: byte i is block[i % block.size()], so a large
// file needs no more memory than its block.
struct ServedFile {
  std::shared_ptr<const std::string> block;
  std::int64_t size = 0;
  std::string etag;  // sent as it stands when not empty
};
ServedFile textFile(std::string text, std::string etag = "\"v1\"");
// `size` bytes of a fixed pseudo-random pattern with a period of 1 MiB.
ServedFile patternFile(std::int64_t size, std::string etag = "\"v1\"");
// The bytes of a file, for comparing (small files only).
std::string contentOf(const ServedFile& file);

// How one request is answered; the default serves the file properly.
struct Misbehaviour {
  bool ignoreRange = false;       // the whole file, 200, whatever was asked
  bool announceLength = true;     // else the body ends with the connection
  std::optional<std::int64_t> cutAfter;    // close after this many body bytes
  std::optional<std::int64_t> stallAfter;  // send nothing more after this many, until the client leaves
  std::int64_t bytesPerSecond = 0;         // trickle (0: as fast as it goes)
  int status = 0;                          // this status with an empty body instead of the file
  std::string location;                    // with a 3xx status
  std::string contentEncoding;             // a Content-Encoding header
};

class RangeServer {
 public:
  struct Options {
    bool tls = false;
    // The name the HTTPS certificate is for.
    std::string serverName = "localhost";
  };
  RangeServer();
  explicit RangeServer(Options options);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>"
  std::string baseURL() const;
  // The authority that signed the HTTPS certificate (PEM); empty for HTTP.
  std::filesystem::path caFile() const;

  // Serves `file` at `path` ("/agent.zip"); unknown paths answer 404.
  void serve(std::string path, ServedFile file);
  // Decides how each request is answered; `index` counts requests from 0.
  void setMisbehaviour(std::function<Misbehaviour(const RecordedRequest&, std::size_t index)> choose);

  std::vector<RecordedRequest> requests() const;
  // The authorities of the CONNECT requests it answered as a proxy.
  std::vector<std::string> tunnels() const;
  // Body bytes sent over all answers.
  std::int64_t bodyBytesSent() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
