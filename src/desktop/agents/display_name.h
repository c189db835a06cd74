#pragma once
// The name every agent text of the desktop shows for an agent identifier.

#include <string>
#include <string_view>

namespace orvane::desktop {

// The identifier split at Unicode white space, "-" and "_" (empty pieces
// dropped); each piece with its first character upper-cased and the rest
// lower-cased by the full case mappings ("ßa" gives "SSa"); the pieces joined
// by one space. "Agent" when no piece is left.
std::string agentDisplayName(std::string_view agentId);

}  // namespace orvane::desktop
