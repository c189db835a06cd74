#pragma once
// One verified, resumable download of a single file: resumed across
// attempts and runs from a partial file while the server proves the file
// unchanged, guarded against a second download to the same destination,
// watched for stalls and too-slow transfers, limited in size and time,
// optionally checked against an expected SHA-256, and moved into place only
// when complete. Beside the destination it keeps "<destination>.download"
// (the partial file), ".download.json" (the checkpoint) and ".download.lock".

#include "agent/download/options.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::download {

// Success means the complete, verified file is at the destination and the
// partial file and the checkpoint are gone.
Status fetch(const Context& ctx, Options options);

// The text a failed attempt is logged with: the stall message for a stall,
// "cancelled" for a cancellation, "transfer failed" for anything else, so
// that addresses and server texts never reach the log.
std::string safeError(const Error& error);

}  // namespace orvane::download
