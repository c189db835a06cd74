#pragma once
// Starting the shared router on its fixed address when the port is still
// held: a listener that is this installation's agent program (a daemon left
// from an earlier run) is ended once and the start tried again; any other
// program keeps the port and the start fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "platform/process_info.h"  // pid_t

namespace orvane::apiproxy {
class Runtime;
}

namespace orvane::taskdaemon {

// What the recovery asks of the machine; system() is the real one.
struct ListenerControl {
  // The processes listening on a TCP port, a process once per socket.
  std::function<Result<std::vector<pid_t>>(std::uint16_t port)> listeners;
  // Ends the process when it runs this installation's agent program: true
  // once it has ended, false when it runs another program or cannot be read
  // (it is left alone), an error when ending it failed.
  std::function<Result<bool>(pid_t pid)> endOwnAgent;
  // The name of the program a process runs ("nc"); empty when it cannot be
  // read (another user's process).
  std::function<std::string(pid_t pid)> programName;
  // Listens on the address and closes the listener at once.
  std::function<Status(std::string_view address)> tryListen;
  // The daemon's own process, never ended.
  pid_t self = 0;
  // How long an ended listener's port may take to free, and the pause
  // between two tries of it.
  std::chrono::milliseconds releaseLimit{2000};
  std::chrono::milliseconds retryPause{100};

  // /proc's socket tables, this program's own executable, loopback TCP.
  static ListenerControl system();
};

// Whether a start failed because the address is taken (either platform's
// wording, any letter case).
bool isAddressInUse(const Error& error);

// Ends the listeners of the fixed router address that run this
// installation's agent program. Fails for any other address, when the
// listeners cannot be read or one cannot be ended, and when none was ended.
Status stopAPIListener(std::string_view address, const ListenerControl& control);

// What the daemon answers while another program holds the router's
// address: the address, its port, and the holding program and process where
// they can be read.
Error portHeldError(std::string_view address, const ListenerControl& control);

// Tries to listen on the address until it succeeds or the release limit has
// passed ("address remains in use"), pausing between tries; ends early with
// the context's error.
Status waitForAddressRelease(const Context& ctx, std::string_view address, const ListenerControl& control);

// `start`, and when it fails because the address is taken: one recovery of
// the address, up to the release limit for the port to free, and one more start whose
// result is returned as it is.
Result<std::string> startWithRecovery(const Context& ctx, const std::function<Result<std::string>()>& start,
                                      std::string_view address, const ListenerControl& control);

// The same for the router runtime listening on `address`.
Result<std::string> startAPIRouterWithRecovery(const Context& ctx, apiproxy::Runtime& runtime,
                                               std::string_view address,
                                               const ListenerControl& control = ListenerControl::system());

}  // namespace orvane::taskdaemon
