#include "desktop/shell/registry_file.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "desktop/daemonclient/data_directory.h"

namespace orvane::desktop {
namespace {

nlohmann::json readObject(const std::filesystem::path& file) {
  auto text = platform::readFile(file);
  if (!text) return nlohmann::json::object();
  auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

}  // namespace

Result<RegistryFile> RegistryFile::settingsKey() {
  auto data = dataDirectory();
  if (!data) return fail(data.error());
  return RegistryFile(*data / "registry" / "Settings.json");
}

Status RegistryFile::open() const { return platform::ensureDir(file_.parent_path()); }

std::optional<std::uint32_t> RegistryFile::readNumber(std::string_view name) const {
  const nlohmann::json object = readObject(file_);
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Status RegistryFile::writeNumber(std::string_view name, std::uint32_t value) const {
  nlohmann::json object = readObject(file_);
  object[std::string(name)] = value;
  return platform::writeFileAtomic(file_, object.dump(2) + "\n");
}

}  // namespace orvane::desktop
