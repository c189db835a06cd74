#pragma once
// A certificate authority made for one test (OpenSSL, P-256) and a server
// certificate it signed for one name ("localhost" unless told), ready for a TLS
// server; the authority's PEM file is what a client is told to trust.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace orvane::testing {

class TestCertificates {
 public:
  explicit TestCertificates(const std::string& serverName = "localhost");
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate (PEM).
  const std::filesystem::path& caFile() const { return caFile_; }
  // A server context holding the signed certificate and its key.
  SSL_CTX* serverContext() const { return context_; }

 private:
  TempDir dir_;
  std::filesystem::path caFile_;
  SSL_CTX* context_ = nullptr;
};

}  // namespace orvane::testing
