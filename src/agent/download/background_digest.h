#pragma once
// A SHA-256 taken on a thread of its own while a download goes on: the
// bytes are handed over in blocks, so hashing runs beside receiving and
// writing instead of after them, and a verified download takes about as
// long as an unverified one.

#include <condition_variable>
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

  // Adds the bytes; waits only while both blocks are taken.
  void update(std::string_view data);
  // The digest of everything added, lower-case hex.
  std::string finishHex();

 private:
  void handOver();
  void run();

  crypto::Sha256 digest_;
  std::string filling_;
  std::string handed_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvane::download
