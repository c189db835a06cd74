#include "agent/download/background_digest.h"

#include "platform/thread.h"

namespace orvane::download {
namespace {

// Large enough that handing over costs little beside hashing it, small
// enough that the queued blocks keep the download's memory low.
constexpr std::size_t kBlock = 128 * 1024;

}  // namespace

BackgroundDigest::BackgroundDigest() {
  filling_.reserve(kBlock);
  thread_ = platform::startThread("download-hash", [this] { run(); });
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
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
  changed_.wait(lock, [&] { return queued_ < kQueued; });
  // The free slot's old buffer becomes the next one to fill: no allocation
  // once every slot has held a block.
  queue_[(head_ + queued_) % kQueued].swap(filling_);
  ++queued_;
  filling_.clear();
  filling_.reserve(kBlock);
  const bool wasIdle = queued_ == 1 && !hashingBusy_;
  lock.unlock();
  if (wasIdle) changed_.notify_all();
}

std::string BackgroundDigest::finishHex() {
  if (!filling_.empty()) handOver();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return queued_ == 0 && !hashingBusy_; });
  return digest_.finishHex();
}

void BackgroundDigest::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return queued_ > 0 || stop_; });
    if (queued_ == 0) return;
    hashing_.swap(queue_[head_]);
    head_ = (head_ + 1) % kQueued;
    const bool wasFull = queued_-- == kQueued;
    hashingBusy_ = true;
    lock.unlock();
    if (wasFull) changed_.notify_all();
    // The block is this thread's alone: hashed without the lock.
    digest_.update(hashing_);
    hashing_.clear();
    lock.lock();
    hashingBusy_ = false;
    if (queued_ == 0) changed_.notify_all();
  }
}

}  // namespace orvane::download
