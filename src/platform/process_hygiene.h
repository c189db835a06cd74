#pragma once

namespace orvane::platform {

// Process-wide settings every program of the system applies first:
// SIGPIPE ignored (writes to a closed peer become EPIPE errors).
void applyProcessHygiene();

}  // namespace orvane::platform
