// Download benchmark: a 1 GiB verified download from a loopback server by
// the agent program's download mode (HTTPS, as the mode requires) and by the
// download itself over plain HTTP, each beside `curl -o` of the same file
// followed by `sha256sum`, measured in the same run; peak memory of the
// downloading process; and a resume after a cut at half the file, counting
// the bytes the server sent.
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
  std::vector<double> curlHttps, shaTimes, modeHttps, curlHttp, fetchHttp;
  long modeRss = 0, fetchRss = 0, curlRss = 0;
  for (int round = 0; round < rounds; ++round) {
    clean();
    Run c = spawn({"curl", "-sS", "--cacert", https.caFile().string(), "-o", ref, httpsUrl});
    Run s = spawn({"sha256sum", ref});
    curlHttps.push_back(c.seconds + s.seconds);
    shaTimes.push_back(s.seconds);
    curlRss = std::max(curlRss, c.maxRssKiB);
    clean();
    Run m = spawn({agent, "download", "--direct", "--url", httpsUrl, "--output", out, "--sha256", sha256}, trust);
    if (m.status != 0) std::fprintf(stderr, "download mode failed (%d)\n", m.status);
    modeHttps.push_back(m.seconds);
    modeRss = std::max(modeRss, m.maxRssKiB);

    clean();
    c = spawn({"curl", "-sS", "-o", ref, httpUrl});
    s = spawn({"sha256sum", ref});
    curlHttp.push_back(c.seconds + s.seconds);
    clean();
    m = spawn({self, "--fetch", httpUrl, out, sha256});
    if (m.status != 0) std::fprintf(stderr, "plain-HTTP download failed (%d)\n", m.status);
    fetchHttp.push_back(m.seconds);
    fetchRss = std::max(fetchRss, m.maxRssKiB);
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

  const double refHttps = median(curlHttps);
  const double refHttp = median(curlHttp);
  std::printf("\n%-44s %10s %10s %10s\n", "", "median s", "ratio", "peak RSS");
  std::printf("%-44s %10.2f %10s %8ld KiB\n", "HTTPS  curl -o + sha256sum (reference)", refHttps, "1.00", curlRss);
  std::printf("%-44s %10.2f %10s\n", "       of which sha256sum", median(shaTimes), "");
  std::printf("%-44s %10.2f %10.2f %8ld KiB\n", "HTTPS  orvane-agent download --sha256", median(modeHttps),
              median(modeHttps) / refHttps, modeRss);
  std::printf("%-44s %10.2f %10s\n", "HTTP   curl -o + sha256sum (reference)", refHttp, "1.00");
  std::printf("%-44s %10.2f %10.2f %8ld KiB\n", "HTTP   download with SHA-256 check", median(fetchHttp),
              median(fetchHttp) / refHttp, fetchRss);
  std::printf("\nresume after a cut at 50%%: exit %d, %.2f s, server sent %lld bytes for a %lld-byte file (%.3f)\n",
              resumed.status, resumed.seconds, static_cast<long long>(cutting.bodyBytesSent()),
              static_cast<long long>(size), static_cast<double>(cutting.bodyBytesSent()) / static_cast<double>(size));
  return 0;
}
