// Streams held: 1,000 event streams open at once through the router (the
// real program in api-proxy mode) and through nginx to the same loopback
// upstream, which sends an event a second on each. Threads and resident
// memory of the proxy before, while all streams are open and receiving,
// right after they close, and a minute later; several rounds, each with a
// fresh proxy.
//
//   bench/apiproxy/run.sh streams [--streams N] [--rounds N] [--settle S]

#include <atomic>
#include <map>

#include "apiproxy/bench_process.h"

namespace {

using namespace std::chrono_literals;
using orvane::bench::Clock;
using orvane::bench::ProcessFigures;

struct Options {
  int streams = 1000;
  int rounds = 3;
  int settleSeconds = 60;
  std::string nginx;
  std::string agent = ORVANE_AGENT_BIN;
};

// Opens the streams and waits until each has received its first event; the
// open descriptors, or none when too few streams came up.
std::vector<int> openStreams(int port, int count) {
  const std::string body = R"({"model":"sse","stream":true,"messages":[]})";
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = orvane::bench::connectTo(port);
    if (fd < 0) break;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // Each stream's first event is in once "data:" has arrived on it.
  std::size_t live = 0;
  char buffer[4096];
  for (const int fd : fds) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string seen;
    while (seen.find("data:") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    if (seen.find("data:") != std::string::npos) ++live;
  }
  if (live < fds.size()) std::fprintf(stderr, "only %zu of %zu streams received an event\n", live, fds.size());
  return fds;
}

struct Round {
  ProcessFigures idle, open, closed, settled;
};

// One round against the proxy at `port` (process `pid`): idle after a few
// plain streams, all streams open, right after closing, `settle` later.
Round measure(pid_t pid, int port, const Options& options) {
  Round round;
  for (const int fd : openStreams(port, 8)) ::close(fd);  // the first requests' one-time costs
  std::this_thread::sleep_for(2s);
  round.idle = orvane::bench::processFigures(pid);
  auto fds = openStreams(port, options.streams);
  std::this_thread::sleep_for(3s);  // a few events on every stream
  round.open = orvane::bench::processFigures(pid);
  for (const int fd : fds) ::close(fd);
  std::this_thread::sleep_for(2s);
  round.closed = orvane::bench::processFigures(pid);
  std::this_thread::sleep_for(std::chrono::seconds(options.settleSeconds));
  round.settled = orvane::bench::processFigures(pid);
  return round;
}

void print(const char* name, int index, const Round& r) {
  const auto mb = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("%-7s %5d %8ld %8ld %8ld %8ld %9.1f %9.1f %9.1f %9.1f %+9.1f %+9.1f\n", name, index, r.idle.threads,
              r.open.threads, r.closed.threads, r.settled.threads, mb(r.idle.rssKiB), mb(r.open.rssKiB),
              mb(r.closed.rssKiB), mb(r.settled.rssKiB), mb(r.open.rssKiB - r.idle.rssKiB),
              mb(r.settled.rssKiB - r.idle.rssKiB));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--streams") options.streams = std::stoi(value);
    else if (name == "--rounds") options.rounds = std::stoi(value);
    else if (name == "--settle") options.settleSeconds = std::stoi(value);
    else if (name == "--nginx") options.nginx = value;
    else if (name == "--agent") options.agent = value;
  }
  orvane::bench::raiseDescriptorLimit();

  orvane::testing::FakeProvider upstream;
  upstream.setRecording(false);
  // A long stream: an event a second, ended by the client going away.
  upstream.setDefault(orvane::testing::sseAnswer(std::vector<std::string>(3600, "data: {\"tick\":1}\n\n"), 1s));
  const std::string config = R"({"listenAddress":"127.0.0.1:0","providers":[{"id":"sse","baseUrl":"http://127.0.0.1:)" +
                             std::to_string(upstream.port()) + R"(","apiKey":"k","models":["sse"],"enabled":true}]})";

  std::printf("%d streams, %d rounds, settled %d s after closing; threads and RSS (MB)\n", options.streams,
              options.rounds, options.settleSeconds);
  std::printf("%-7s %5s %8s %8s %8s %8s %9s %9s %9s %9s %9s %9s\n", "proxy", "round", "thr idle", "thr open",
              "thr closd", "thr settl", "rss idle", "rss open", "rss closd", "rss settl", "open-idle", "settl-idl");
  std::vector<double> routerGrowth, nginxGrowth, growthRatio, routerLeft;
  std::vector<double> threadGrowth;
  for (int index = 1; index <= options.rounds; ++index) {
    orvane::bench::Child router({options.agent, "api-proxy"});
    const int port = orvane::bench::startRouter(router, config);
    if (port == 0) {
      std::fprintf(stderr, "router did not start\n");
      return 1;
    }
    const Round r = measure(router.pid(), port, options);
    print("router", index, r);
    routerGrowth.push_back(static_cast<double>(r.open.rssKiB - r.idle.rssKiB) / 1024.0);
    routerLeft.push_back(static_cast<double>(r.settled.rssKiB - r.idle.rssKiB) / 1024.0);
    threadGrowth.push_back(static_cast<double>(r.open.threads - r.idle.threads));
    orvane::bench::Nginx nginx(options.nginx, upstream.port(), "1");
    if (nginx.running()) {
      const Round n = measure(nginx.pid(), nginx.port(), options);
      print("nginx", index, n);
      const double growth = static_cast<double>(n.open.rssKiB - n.idle.rssKiB) / 1024.0;
      nginxGrowth.push_back(growth);
      growthRatio.push_back(routerGrowth.back() / std::max(growth, 0.1));
    }
  }
  std::printf("\nmedian (range) of %d rounds:\n", options.rounds);
  std::printf("router RSS growth with all streams open: %s MB (goal <= 50)\n", orvane::bench::spread(routerGrowth).c_str());
  std::printf("router threads added by the streams: %s (goal: independent of connections)\n",
              orvane::bench::spread(threadGrowth).c_str());
  std::printf("router RSS above idle %d s after closing: %s MB (goal <= 10)\n", options.settleSeconds,
              orvane::bench::spread(routerLeft).c_str());
  if (!nginxGrowth.empty()) {
    std::printf("nginx (one worker) RSS growth: %s MB; router / nginx growth: %s\n",
                orvane::bench::spread(nginxGrowth).c_str(), orvane::bench::spread(growthRatio).c_str());
  }
  return 0;
}
