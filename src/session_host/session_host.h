#pragma once
// orvane-session-host: runs one program in a pseudo terminal, keeps its
// output and serves it on a loopback port until the program has ended.

namespace orvane::session_host {

// Starts the program, writes the hello line, supervises, and ends the process
// with the host's exit status (101 for a failed start).
[[noreturn]] void runSessionHost(int argc, char** argv);

}  // namespace orvane::session_host
