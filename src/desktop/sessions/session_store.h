#pragma once
// The desktop's managed session state: one lock over the maps that the
// session commands share. Lock order: the store's lock first, then an
// entry's own lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/process.h"

namespace orvane::desktop {

// A session program that this desktop started itself. Dropping the entry
// closes its handles; the program runs on.
struct SessionProcess {
  platform::ChildProcess process;
  std::vector<UniqueFd> pipes;
};

// An in-app terminal's `terminal-attach` child, behind a lock of its own.
struct StreamHelper {
  std::mutex mu;
  platform::ChildProcess process;
};

// The writing end of a stream helper's standard input.
struct StreamInput {
  std::mutex mu;
  UniqueFd fd;
};

struct SessionStore {
  std::mutex mu;
  // By session id.
  std::map<std::string, SessionProcess> sessionProcesses;
  // By stream id.
  std::map<std::string, std::shared_ptr<StreamHelper>> streamHelpers;
  // By session id: the input of the stream that last opened the session.
  std::map<std::string, std::shared_ptr<StreamInput>> streamInputs;
  // Stream id to session id.
  std::map<std::string, std::string> streamLinks;
  // Whether the saved session list has been read in this process.
  bool loaded = false;
};

// The exit clean-up's share: closes the handles of the session programs
// (they run on), ends every stream helper with a plain kill and waits for
// it, and forgets the helpers, their inputs and links. Session records stay.
void releaseOnExit(SessionStore& store);

}  // namespace orvane::desktop
