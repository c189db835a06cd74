#pragma once
// A pseudo terminal with one program in it (the stand-in for a pseudo
// console): the program gets the terminal as its controlling terminal and
// standard streams; this side keeps the master end for output, input and
// resizing.

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// A terminal's modes (the input, output and local flags a program sets).
using TerminalModes = ::termios;

struct PtyCommand {
  // A path, or a name looked up on this process's PATH.
  std::string program;
  // The arguments after argv[0], passed unchanged.
  std::vector<std::string> args;
  // "NAME=value" entries; TERM=xterm-256color is added when TERM is absent.
  std::vector<std::string> environment;
  // Empty keeps this process's working directory.
  std::string workingDir;
};

class PseudoTerminal {
 public:
  // Opens a terminal pair of rows x columns (0 is passed on as it is).
  static Result<PseudoTerminal> open(std::uint16_t rows, std::uint16_t cols);

  // Starts the program in a new session whose controlling terminal is this
  // one, then closes the terminal's program side here, so that reading the
  // master ends once every process of the program has let go of it. Fails
  // when the program cannot be found, the working directory entered or the
  // program executed. The caller waits for the returned process.
  Result<pid_t> spawn(const PtyCommand& command);

  // A further descriptor on the master end (one for reading, one for writing).
  Result<UniqueFd> duplicateMaster() const;
  // Sets the window size; the kernel tells the program with SIGWINCH.
  Status resize(std::uint16_t rows, std::uint16_t cols) const;
  // The terminal's modes as the program in it last set them.
  Result<TerminalModes> modes() const;

 private:
  PseudoTerminal(UniqueFd master, UniqueFd slave) : master_(std::move(master)), slave_(std::move(slave)) {}

  UniqueFd master_;
  UniqueFd slave_;
};

}  // namespace orvane::platform
