#include "desktop/commands/command_registry.h"

#include <cstdlib>
#include <iostream>

#include "desktop/commands/command_table.h"

namespace orvane::desktop {

CommandRegistry::CommandRegistry() : hook_(std::make_shared<PassThroughResultHook>()) {}

std::string_view CommandRegistry::tableName(std::string_view name) {
  const CommandSpec* spec = findCommand(name);
  if (spec == nullptr) {
    std::cerr << "command " << name << " is not in the command table\n";
    std::abort();
  }
  return spec->name;
}

void CommandRegistry::add(std::string_view name, CommandDecoder decoder) {
  if (!decoders_.emplace(name, std::move(decoder)).second) {
    std::cerr << "command " << name << " has two bodies\n";
    std::abort();
  }
}

const CommandDecoder* CommandRegistry::decoder(std::string_view name) const {
  const auto found = decoders_.find(name);
  return found == decoders_.end() ? nullptr : &found->second;
}

}  // namespace orvane::desktop
