#include "agent/download/checkpoint.h"

#include "common/json.h"
#include "common/json_fields.h"
#include "platform/files.h"

namespace orvane::download {
namespace {

constexpr auto kCheckpointRecord = json::record<Checkpoint>(
    "download.checkpoint", json::field("Identity", &Checkpoint::identity), json::field("ETag", &Checkpoint::etag),
    json::field("Total", &Checkpoint::total));

}  // namespace

Checkpoint readCheckpoint(const std::filesystem::path& path) {
  auto text = platform::readFile(path);
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value) return {};
  auto checkpoint = json::read(kCheckpointRecord, *value);
  return checkpoint ? *checkpoint : Checkpoint{};
}

Status writeCheckpoint(const std::filesystem::path& path, const Checkpoint& checkpoint) {
  return platform::writeWholeFile(path, json::marshal(json::write(kCheckpointRecord, checkpoint)), 0600);
}

}  // namespace orvane::download
