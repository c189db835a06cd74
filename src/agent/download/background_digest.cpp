#include "agent/download/background_digest.h"

#include "platform/thread.h"

namespace orvane::download {
namespace {

// Large enough that handing over costs nothing beside hashing it, small
// enough that the two blocks keep the download's memory low.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

BackgroundDigest::BackgroundDigest() {
  filling_.reserve(kBlock);
  handed_.reserve(kBlock);
  thread_ = platform::startThread("download-hash", [this] { run(); });
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void BackgroundDigest::update(std::string_view data) {
  while (!data.empty()) {
    const std::size_t room = kBlock - filling_.size();
    const std::string_view part = data.substr(0, room);
    filling_.append(part);
    data.remove_prefix(part.size());
    if (filling_.size() == kBlock) handOver();
  }
}

void BackgroundDigest::handOver() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !busy_; });
  handed_.swap(filling_);
  filling_.clear();
  busy_ = true;
  cv_.notify_all();
}

std::string BackgroundDigest::finishHex() {
  if (!filling_.empty()) handOver();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !busy_; });
  return digest_.finishHex();
}

void BackgroundDigest::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    // The block is this thread's until it says so: hashed without the lock.
    lock.unlock();
    digest_.update(handed_);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace orvane::download
