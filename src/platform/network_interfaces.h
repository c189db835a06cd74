#pragma once
// The machine's network interfaces, as far as the install edge history
// needs them to tell one network environment from another.

#include <string>
#include <vector>

namespace orvane::platform {

// "<interface>:<address>/<prefix length>" for every address of every
// interface that is up and not a loopback interface, sorted as texts.
std::vector<std::string> activeInterfaceAddresses();

}  // namespace orvane::platform
