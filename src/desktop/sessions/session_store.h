#pragma once
// The desktop's managed session state: the records of every session seen in
// this process, the session hosts' addresses that polls cached, and the
// in-app terminal streams that are open, all behind one lock.
//
//   BreakableLock lock(store.mu);
//   if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
//
// A holder that leaves by an exception marks the lock broken for good: the
// maps may be half-changed, so every later operation fails with
// kSessionStateUnavailable (or, where it is only a cache or a clean-up, skips
// its work). Lock order: the store's lock first, then an entry's own lock;
// never the store's lock while an entry's lock is held.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/daemonclient/breakable_mutex.h"
#include "desktop/records/daemon_records.h"
#include "desktop/records/session_record.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace orvane::desktop {

inline constexpr std::string_view kSessionStateUnavailable = "会话状态不可用";

// A session program that this desktop started itself. Dropping the entry
// closes its handles; the program runs on.
struct SessionProcess {
  platform::ChildProcess process;
  std::vector<UniqueFd> pipes;
};

// An in-app terminal's `terminal-attach` child, shared by the stream-helper
// map and the stream's pump, behind a lock of its own.
struct StreamHelper {
  BreakableMutex mu;
  platform::ChildProcess process;
};

// The writing end of a stream helper's standard input, shared by the
// stream-input map and the writes in progress; it closes with its last
// holder, and the helper then reads the end of its input.
struct StreamInput {
  BreakableMutex mu;
  UniqueFd fd;
};

// The input of a stream whose session a newer stream took over: nothing
// writes to it any more, but it stays open while that stream runs, so that
// its helper ends on the daemon's word of the takeover ("会话已在其他窗口打开")
// rather than on the end of its input, which reads as a plain close.
// It goes when its own stream ends or when the stream that took it over
// ends (that one may never have reached the daemon).
struct RetiredInput {
  std::string takenBy;  // the newer stream's id
  std::shared_ptr<StreamInput> input;
};

struct SessionStore {
  BreakableMutex mu;
  // By session id; records are changed in place and never removed.
  std::unordered_map<std::string, SessionRecord> sessions;
  // By session id: the host's address and token as the daemon gave them.
  std::unordered_map<std::string, DaemonAttach> attachInfo;
  // By stream id.
  std::unordered_map<std::string, std::shared_ptr<StreamHelper>> streamHelpers;
  // By session id: the input of the session's newest stream.
  std::unordered_map<std::string, std::shared_ptr<StreamInput>> streamInputs;
  // Session id to the id of its current stream.
  std::unordered_map<std::string, std::string> streamLinks;
  // By stream id: the inputs of the older streams that a newer one took over.
  std::unordered_map<std::string, RetiredInput> retiredInputs;
  // By session id.
  std::map<std::string, SessionProcess> sessionProcesses;
  // Whether the saved session list has been read in this process.
  bool loaded = false;
};

// The exit clean-up's share: closes the handles of the session programs
// (they run on), ends every stream helper with a plain kill and waits for
// it, and forgets the helpers, their inputs (retired ones too) and links.
// Session records stay. Skipped when the store's lock is broken.
void releaseOnExit(SessionStore& store);

}  // namespace orvane::desktop
