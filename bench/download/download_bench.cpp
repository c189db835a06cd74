// Download benchmark: a verified download from a loopback server by the
// agent program's download mode (HTTPS, as the mode requires), with and
// without its digest, beside `curl -o` of the same file alone and followed
// by `sha256sum`, measured in the same run round by round; the download
// itself over plain HTTP beside curl and sha256sum; peak memory of each
// downloading process; and a resume after a cut at half the file, counting
// the bytes the server sent. Ratios are per round, printed as the median of
// the rounds with their range.
//
//   bench/download/run.sh [--size BYTES] [--rounds N]
//
// The program is also its own child for the plain-HTTP download:
//   download_bench --fetch <url> <output> <sha256>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/download/fetch.h"
#include "agent/download/http_transport.h"
#include "common/crypto.h"
#include "support/range_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::testing::RangeServer;

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs a program to its end; its wall time, peak memory and exit status.
Run spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {}) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (!extraEnv.contains(name)) envStore.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) envStore.push_back(name + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "median (min-max)".
std::string spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", values[values.size() / 2], values.front(), values.back());
  return text;
}

std::string digestOf(const orvane::testing::ServedFile& file) {
  orvane::crypto::Sha256 digest;
  const std::string& block = *file.block;
  for (std::int64_t at = 0; at < file.size;) {
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), file.size - at);
    digest.update(std::string_view(block).substr(0, static_cast<std::size_t>(n)));
    at += n;
  }
  return digest.finishHex();
}

int fetchChild(const std::string& url, const std::string& output, const std::string& sha256) {
  orvane::download::Options options;
  options.url = url;
  options.destination = output;
  options.sha256 = sha256;
  orvane::download::HttpSettings http;
  http.environmentProxy = false;
  http.reuseConnections = false;
  options.client = orvane::download::httpTransport(std::move(http));
  const auto done = orvane::download::fetch(orvane::Context(), options);
  if (!done) std::fprintf(stderr, "%s\n", done.error().message().c_str());
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--fetch") return fetchChild(argv[2], argv[3], argv[4]);
  std::int64_t size = std::int64_t{1} << 30;
  int rounds = 3;
  std::string agent = ORVANE_AGENT_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size") size = std::stoll(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
    else if (flag == "--agent") agent = argv[i + 1];
  }
  const std::string self = fs::canonical("/proc/self/exe").string();

  const auto file = orvane::testing::patternFile(size);
  const std::string sha256 = digestOf(file);
  RangeServer https({.tls = true});
  RangeServer http;
  https.serve("/file.bin", file);
  http.serve("/file.bin", file);
  const std::string httpsUrl = https.baseURL() + "/file.bin";
  const std::string httpUrl = http.baseURL() + "/file.bin";
  const std::map<std::string, std::string> trust{{"SSL_CERT_FILE", https.caFile().string()}};

  orvane::testing::TempDir dir;
  const std::string ref = (dir / "curl.bin").string();
  const std::string out = (dir / "agent.bin").string();
  const auto clean = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  };

  std::printf("file %lld bytes, %d rounds\n", static_cast<long long>(size), rounds);
  // Per round: the verified download over curl -o, over curl -o && sha256sum,
  // the download without a digest over curl -o; the plain-HTTP download
  // over curl && sha256sum.
  std::vector<double> verifiedToCurl, verifiedToCurlSha, plainToCurl, httpToCurlSha;
  std::vector<double> curlTimes, shaTimes, verifiedTimes, plainTimes;
  long modeRss = 0, plainRss = 0, fetchRss = 0, curlRss = 0;
  for (int round = 0; round < rounds; ++round) {
    clean();
    const Run c = spawn({"curl", "-sS", "--cacert", https.caFile().string(), "-o", ref, httpsUrl});
    const Run s = spawn({"sha256sum", ref});
    curlRss = std::max(curlRss, c.maxRssKiB);
    clean();
    const Run m = spawn({agent, "download", "--direct", "--url", httpsUrl, "--output", out, "--sha256", sha256}, trust);
    if (m.status != 0) std::fprintf(stderr, "download mode failed (%d)\n", m.status);
    modeRss = std::max(modeRss, m.maxRssKiB);
    clean();
    const Run n = spawn({agent, "download", "--direct", "--url", httpsUrl, "--output", out}, trust);
    if (n.status != 0) std::fprintf(stderr, "download mode without a digest failed (%d)\n", n.status);
    plainRss = std::max(plainRss, n.maxRssKiB);
    curlTimes.push_back(c.seconds);
    shaTimes.push_back(s.seconds);
    verifiedTimes.push_back(m.seconds);
    plainTimes.push_back(n.seconds);
    verifiedToCurl.push_back(m.seconds / c.seconds);
    verifiedToCurlSha.push_back(m.seconds / (c.seconds + s.seconds));
    plainToCurl.push_back(n.seconds / c.seconds);

    clean();
    const Run hc = spawn({"curl", "-sS", "-o", ref, httpUrl});
    const Run hs = spawn({"sha256sum", ref});
    clean();
    const Run f = spawn({self, "--fetch", httpUrl, out, sha256});
    if (f.status != 0) std::fprintf(stderr, "plain-HTTP download failed (%d)\n", f.status);
    fetchRss = std::max(fetchRss, f.maxRssKiB);
    httpToCurlSha.push_back(f.seconds / (hc.seconds + hs.seconds));
  }

  // A cut at half the file: the second attempt asks for the rest only.
  clean();
  RangeServer cutting({.tls = true});
  cutting.serve("/file.bin", file);
  cutting.setMisbehaviour([size](const orvane::testing::RecordedRequest&, std::size_t index) {
    orvane::testing::Misbehaviour how;
    if (index == 0) how.cutAfter = size / 2;
    return how;
  });
  const Run resumed = spawn({agent, "download", "--direct", "--url", cutting.baseURL() + "/file.bin", "--output", out,
                             "--sha256", sha256},
                            {{"SSL_CERT_FILE", cutting.caFile().string()}});

  std::printf("\nmedian seconds: curl -o %.2f, sha256sum %.2f, download --sha256 %.2f, download %.2f\n",
              median(curlTimes), median(shaTimes), median(verifiedTimes), median(plainTimes));
  std::printf("%-48s %s\n", "HTTPS, ratio per round: median (range)", "");
  std::printf("%-48s %s  (goal <= 1.1)\n", "  download --sha256 / curl -o", spread(verifiedToCurl).c_str());
  std::printf("%-48s %s  (goal <= 0.6)\n", "  download --sha256 / curl -o && sha256sum", spread(verifiedToCurlSha).c_str());
  std::printf("%-48s %s\n", "  download (no digest) / curl -o", spread(plainToCurl).c_str());
  std::printf("%-48s %s\n", "HTTP   download with digest / curl && sha256sum", spread(httpToCurlSha).c_str());
  std::printf("peak RSS: download --sha256 %ld KiB, download %ld KiB, curl %ld KiB (goal <= 16 MiB); HTTP download %ld KiB\n",
              modeRss, plainRss, curlRss, fetchRss);
  std::printf("\nresume after a cut at 50%%: exit %d, %.2f s, server sent %lld bytes for a %lld-byte file (%.3f)\n",
              resumed.status, resumed.seconds, static_cast<long long>(cutting.bodyBytesSent()),
              static_cast<long long>(size), static_cast<double>(cutting.bodyBytesSent()) / static_cast<double>(size));
  return 0;
}
