#include "desktop/shell/opening/opening_commands.h"

#include "desktop/shell/opening/link_opening.h"

namespace orvane::desktop {

void registerOpeningCommands(CommandRegistry& registry) {
  registry.define(
      "open_external_url", [](CommandContext&, std::string url) { return openExternalUrl(url); },
      Arg<std::string>{"url"});
}

}  // namespace orvane::desktop
