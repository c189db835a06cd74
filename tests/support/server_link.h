#pragma once
// One server-side connection of the test servers: the socket, with TLS over
// it once started, reads that give up when the server stops (its wake
// descriptor becomes readable), whole writes, and request heads.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

inline constexpr std::size_t kMaxHead = 64 << 10;

// One side of a connection: the socket, with TLS over it once started.
struct Link {
  int fd = -1;
  int wake = -1;
  SSL* ssl = nullptr;

  ~Link() {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ERR_clear_error();
  }

  // Waits until the socket has something to read; false once the server stops.
  bool waitReadable() const {
    if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && fds[1].revents == 0;
    }
  }
  long receive(char* buffer, std::size_t size) {
    if (!waitReadable()) return -1;
    if (ssl != nullptr) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }
  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                    : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && ssl == nullptr && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool startTls(SSL_CTX* context) {
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    return SSL_accept(ssl) == 1;
  }
  // Reads a request head; `buffer` keeps what came after it.
  std::optional<std::string> readHead(std::string& buffer) {
    char chunk[16384];
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead) return std::nullopt;
      const long n = receive(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    return head;
  }
  // Waits for the client to go away (or the server to stop).
  void drainUntilClosed() {
    char chunk[4096];
    while (receive(chunk, sizeof chunk) > 0) {
    }
  }
};

}  // namespace orvane::testing
