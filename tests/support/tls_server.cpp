#include "support/tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process_hygiene.h"
#include "platform/tcp.h"
#include "support/test_certificates.h"

namespace orvane::testing {

struct TlsServer::State {
  std::string answer;
  TestCertificates certificates;
  platform::TcpListener listener;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> heads;

  void serve() {
    while (true) {
      auto connection = listener.accept();
      if (!connection) return;
      SSL* session = SSL_new(certificates.serverContext());
      SSL_set_fd(session, connection->get());
      if (SSL_accept(session) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(session, buffer, sizeof buffer);
          if (n <= 0) break;
          head.append(buffer, static_cast<std::size_t>(n));
        }
        // A client that refused the certificate after the handshake sends nothing.
        if (head.find("\r\n\r\n") != std::string::npos) {
          {
            const std::lock_guard lock(mu);
            heads.push_back(head);
          }
          SSL_write(session, answer.data(), static_cast<int>(answer.size()));
        }
        SSL_shutdown(session);
      }
      SSL_free(session);
      ERR_clear_error();
    }
  }
};

TlsServer::TlsServer(std::string answer) : state_(std::make_shared<State>()) {
  // A client that goes away must not end the test program with SIGPIPE.
  platform::applyProcessHygiene();
  state_->answer = std::move(answer);
  auto listener = platform::TcpListener::listen();
  if (!listener) throw std::runtime_error("test TLS server: listen: " + listener.error().message());
  state_->listener = std::move(*listener);
  state_->thread = std::thread([state = state_] { state->serve(); });
}

TlsServer::~TlsServer() {
  state_->listener.close();
  state_->thread.join();
}

int TlsServer::port() const { return state_->listener.port(); }

std::string TlsServer::baseURL() const { return "https://localhost:" + std::to_string(port()); }

const std::filesystem::path& TlsServer::caFile() const { return state_->certificates.caFile(); }

std::vector<std::string> TlsServer::requestHeads() const {
  const std::lock_guard lock(state_->mu);
  return state_->heads;
}

}  // namespace orvane::testing
