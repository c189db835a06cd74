// A child program for process tests: plays the steps given as arguments, in
// order, so a test states exactly what its child does.
//
//   out:<text>      writes the text and a line feed to standard output
//   err:<text>      the same to standard error
//   flood:<n>       writes n bytes ('x') to standard output
//   drain           reads standard input to its end, then writes "read <n>"
//   sleep:<ms>      sleeps
//   forever:<text>  writes the text as a line every 10 ms until killed
//   pidfile:<path>  writes its process id to the file (complete when seen)
//   child ... end   a forked child plays the steps up to the matching "end"
//                   and exits 0; this process goes on after "end"
//   setsid          leaves its process group and session
//   quiet           points standard output and error at /dev/null
//   exit:<n>        exits with that status
//   signal:<n>      raises that signal
// Ends with status 0 after the last step.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) std::_Exit(3);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The index after the "end" that closes the block starting at `from`.
std::size_t blockEnd(const std::vector<std::string>& steps, std::size_t from) {
  int depth = 1;
  for (std::size_t i = from; i < steps.size(); ++i) {
    if (steps[i] == "child") ++depth;
    if (steps[i] == "end" && --depth == 0) return i;
  }
  return steps.size();
}

void play(const std::vector<std::string>& steps, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& step = steps[i];
    const std::size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (name == "out") {
      writeAll(1, arg + "\n");
    } else if (name == "err") {
      writeAll(2, arg + "\n");
    } else if (name == "flood") {
      const std::string chunk(65536, 'x');
      for (long left = std::stol(arg); left > 0; left -= static_cast<long>(chunk.size()))
        writeAll(1, std::string_view(chunk).substr(0, static_cast<std::size_t>(std::min<long>(left, 65536))));
    } else if (name == "drain") {
      char buffer[65536];
      long total = 0;
      for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) total += n;
      writeAll(1, "read " + std::to_string(total) + "\n");
    } else if (name == "sleep") {
      ::usleep(static_cast<useconds_t>(std::stol(arg) * 1000));
    } else if (name == "forever") {
      while (true) {
        writeAll(1, arg + "\n");
        ::usleep(10000);
      }
    } else if (name == "pidfile") {
      const std::string temp = arg + ".tmp";
      FILE* file = std::fopen(temp.c_str(), "w");
      if (file == nullptr) std::_Exit(4);
      std::fprintf(file, "%d", static_cast<int>(::getpid()));
      std::fclose(file);
      std::rename(temp.c_str(), arg.c_str());
    } else if (name == "child") {
      const std::size_t close = blockEnd(steps, i + 1);
      const pid_t pid = ::fork();
      if (pid < 0) std::_Exit(5);
      if (pid == 0) {
        play(steps, i + 1, close);
        std::_Exit(0);
      }
      i = close;
    } else if (name == "setsid") {
      ::setsid();
    } else if (name == "quiet") {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(null);
    } else if (name == "exit") {
      std::_Exit(std::stoi(arg));
    } else if (name == "signal") {
      ::raise(std::stoi(arg));
    } else {
      writeAll(2, "unknown step: " + step + "\n");
      std::_Exit(2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> steps(argv + 1, argv + argc);
  play(steps, 0, steps.size());
  return 0;
}
