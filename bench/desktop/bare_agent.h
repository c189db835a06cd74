#pragma once
// Runs a program to its end as the bare reference of a desktop benchmark:
// spawned directly, its standard output read to the end.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"

namespace orvane::bench {

// `program` with `args` after its own name; its exit code (-1 when it could
// not run). Its output goes to `out` when given.
inline int runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string* out = nullptr) {
  platform::SpawnOptions options;
  options.program = program.string();
  options.args = {program.string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  auto pipe = platform::makePipe();
  if (!pipe) return -1;
  options.stdoutFd = pipe->write.get();
  auto child = platform::spawnProcess(options);
  if (!child) return -1;
  pipe->write.reset();
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe->read.get(), buffer, sizeof buffer)) > 0;)
    if (out != nullptr) out->append(buffer, static_cast<std::size_t>(n));
  return child->wait().value_or(-1);
}

}  // namespace orvane::bench
