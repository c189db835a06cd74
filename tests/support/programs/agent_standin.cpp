// A stand-in for the agent program, for the desktop's daemon client tests:
// it answers the task mode the way the file "standin-mode" beside its own
// path (argv[0]) says, which covers what the real program never does.
//
//   reply:<text>  reads standard input to its end, prints the text and a
//                 line feed (nothing for an empty text), exits 0
//   garbage       prints a line that is no JSON, exits 0
//   fail          writes a failure line to standard error, exits 1
//   reply-then-fail:<text>  prints the text and a line feed, and a moment
//                 later the failure line of "fail", exits 1
//   refuse:<text> prints the text and a line feed, writes a refusal line to
//                 standard error, exits 1 (the task mode's refusal)
//   sleep         sleeps a minute without reading standard input
//
// Every task run first writes "standin-call" beside itself: its arguments,
// one a line, then "stdin:null" or "stdin:pipe", then what it read. The
// daemon mode ("daemon ...") only waits to be ended, as a process that looks
// like a daemon of the folder named after "--state-dir".

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string besideSelf(const char* argv0, const std::string& name) {
  const std::string self = argv0;
  const auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

bool stdinIsNull() {
  char target[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/null";
}

std::string readStdin() {
  std::string data;
  char buffer[65536];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "daemon") {
    while (true) ::pause();
  }
  std::ifstream modeFile(besideSelf(argv[0], "standin-mode"));
  std::string mode;
  std::getline(modeFile, mode);

  std::ostringstream call;
  for (int i = 1; i < argc; ++i) call << argv[i] << "\n";
  call << (stdinIsNull() ? "stdin:null" : "stdin:pipe") << "\n";
  const bool reads = mode.rfind("reply:", 0) == 0;
  if (reads) call << readStdin();
  std::ofstream(besideSelf(argv[0], "standin-call"), std::ios::binary) << call.str();

  if (reads) {
    if (mode.size() > 6) std::printf("%s\n", mode.substr(6).c_str());
  } else if (mode == "garbage") {
    std::printf("<html>not a reply</html>\n");
  } else if (mode.rfind("reply-then-fail:", 0) == 0) {
    std::printf("%s\n", mode.substr(16).c_str());
    std::fflush(stdout);
    ::usleep(100 * 1000);
    std::fprintf(stderr, "task daemon request: dial failed: connection refused\n");
    return 1;
  } else if (mode.rfind("refuse:", 0) == 0) {
    std::printf("%s\n", mode.substr(7).c_str());
    std::fprintf(stderr, "task daemon request: refused\n");
    return 1;
  } else if (mode == "fail") {
    std::fprintf(stderr, "task daemon request: dial failed: connection refused\n");
    return 1;
  } else if (mode == "sleep") {
    ::sleep(60);
  }
  return 0;
}
