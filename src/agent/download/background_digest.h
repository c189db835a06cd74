#pragma once
// A SHA-256 taken on a thread of its own while a download goes on: the
// bytes are handed over in blocks through a short queue, so hashing runs
// beside receiving and writing instead of after them, and a verified
// download takes about as long as an unverified one. The queue absorbs the
// hashing thread's wake-ups: the downloading thread waits only when every
// block is taken.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/crypto.h"

namespace orvane::download {

class BackgroundDigest {
 public:
  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Adds the bytes; waits only while every queued block is taken.
  void update(std::string_view data);
  // The digest of everything added, lower-case hex.
  std::string finishHex();

 private:
  static constexpr std::size_t kQueued = 4;

  void handOver();
  void run();

  crypto::Sha256 digest_;
  std::string filling_;
  // A ring of blocks waiting to be hashed: `queued_` of them from `head_`.
  std::array<std::string, kQueued> queue_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  // The block being hashed, outside the ring so that its slot is free.
  std::string hashing_;
  bool hashingBusy_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvane::download
