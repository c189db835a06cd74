#include "support/connection_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process_hygiene.h"
#include "platform/tcp.h"
#include "support/test_certificates.h"

namespace orvane::testing {

struct ConnectionServer::State {
  std::function<void(Link&)> serve;
  std::optional<TestCertificates> certificates;
  platform::TcpListener listener;
  int wake = -1;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable idle;
  std::vector<int> open;
  std::size_t running = 0;

  void acceptLoop(const std::shared_ptr<State>& self) {
    for (;;) {
      auto connection = listener.accept();
      if (!connection) return;
      const int fd = connection->release();
      {
        std::lock_guard lock(mu);
        open.push_back(fd);
        ++running;
      }
      std::thread([self, fd] {
        Link link{fd, self->wake, nullptr};
        self->serve(link);
        std::lock_guard lock(self->mu);
        std::erase(self->open, fd);
        ::close(fd);
        --self->running;
        self->idle.notify_all();
      }).detach();
    }
  }
};

ConnectionServer::ConnectionServer(std::string_view name, bool tls, std::function<void(Link&)> serve,
                                   std::string_view serverName)
    : state_(std::make_shared<State>()) {
  // A client that goes away must not end the test program with SIGPIPE.
  platform::applyProcessHygiene();
  state_->serve = std::move(serve);
  if (tls) state_->certificates.emplace(std::string(serverName));
  state_->wake = ::eventfd(0, EFD_CLOEXEC);
  auto listener = platform::TcpListener::listen();
  if (!listener) throw std::runtime_error(std::string(name) + ": " + listener.error().message());
  state_->listener = std::move(*listener);
  state_->acceptThread = std::thread([state = state_] { state->acceptLoop(state); });
}

ConnectionServer::~ConnectionServer() {
  state_->stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  state_->listener.close();
  state_->acceptThread.join();
  std::unique_lock lock(state_->mu);
  for (const int fd : state_->open) ::shutdown(fd, SHUT_RDWR);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
  lock.unlock();
  ::close(state_->wake);
}

int ConnectionServer::port() const { return state_->listener.port(); }

std::string ConnectionServer::baseURL() const {
  return (state_->certificates ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

std::filesystem::path ConnectionServer::caFile() const {
  return state_->certificates ? state_->certificates->caFile() : std::filesystem::path();
}

SSL_CTX* ConnectionServer::tlsContext() const {
  return state_->certificates ? state_->certificates->serverContext() : nullptr;
}

bool ConnectionServer::stopping() const { return state_->stopping; }

bool ConnectionServer::pause(std::chrono::milliseconds duration) const {
  pollfd fd{state_->wake, POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(duration.count()));
  return !state_->stopping;
}

}  // namespace orvane::testing
