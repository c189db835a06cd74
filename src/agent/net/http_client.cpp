#include "agent/net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "agent/net/reactor.h"
#include "agent/net/transport_policy.h"
#include "agent/net/url.h"
#include "common/gofmt.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace orvane::net {
namespace {

using Clock = std::chrono::steady_clock;
// Idle connections older than this are closed rather than reused.
constexpr auto kIdleLimit = std::chrono::seconds(90);
constexpr std::size_t kMaxIdlePerOrigin = 256;

// One exchange at a time over its own multi handle, driven through the
// socket interface: the exchange's thread polls the sockets libcurl names
// and tells it which are ready, which spares libcurl a readiness check of
// its own on every step.
// What a waiting reader's exchange holds of the body before it pauses.
constexpr std::size_t kReadHighWater = 64 * 1024;

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Clock::time_point lastUsed;
  struct Watch {
    curl_socket_t fd;
    bool read;
    bool write;
  };
  std::vector<Watch> watched;
  std::optional<Clock::time_point> timer;

  Transfer() : easy(curl_easy_init()), multi(curl_multi_init()) {
    // The transfer's own connection cache holds the origin's idle connection.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 2L);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& list = static_cast<Transfer*>(self)->watched;
    std::erase_if(list, [&](const Watch& w) { return w.fd == fd; });
    if (what == CURL_POLL_REMOVE) return 0;
    list.push_back({fd, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0});
    return 0;
  }
  static int onTimer(CURLM*, long ms, void* self) {
    auto& timer = static_cast<Transfer*>(self)->timer;
    if (ms < 0) timer.reset();
    else timer = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }
  ~Transfer() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

std::string originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

struct HttpClient::Pool {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<std::unique_ptr<Transfer>>> idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    idle.clear();
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  std::unique_ptr<Transfer> acquire(const std::string& origin) {
    std::unique_ptr<Transfer> stale;
    {
      std::lock_guard lock(mu);
      auto it = idle.find(origin);
      if (it != idle.end() && !it->second.empty()) {
        auto transfer = std::move(it->second.back());
        it->second.pop_back();
        if (Clock::now() - transfer->lastUsed < kIdleLimit) return transfer;
        stale = std::move(transfer);
      }
    }
    return std::make_unique<Transfer>();
  }

  void release(const std::string& origin, std::unique_ptr<Transfer> transfer) {
    transfer->lastUsed = Clock::now();
    std::deque<std::unique_ptr<Transfer>> expired;
    std::lock_guard lock(mu);
    auto& list = idle[origin];
    while (!list.empty() && (list.size() >= kMaxIdlePerOrigin || transfer->lastUsed - list.front()->lastUsed > kIdleLimit)) {
      expired.push_back(std::move(list.front()));
      list.pop_front();
    }
    list.push_back(std::move(transfer));
  }
};

namespace {

// What every exchange has, however it is driven: the request's texts that
// libcurl keeps pointers to, and the answer as it arrives.
struct ExchangeBase {
  CURL* easy = nullptr;
  std::string method;
  std::string url;
  curl_slist* slist = nullptr;
  curl_slist* connectTo = nullptr;

  int status = 0;
  Headers headers;
  bool headersDone = false;
  std::string body;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool canceled = false;
  Context ctx;
  char errorText[CURL_ERROR_SIZE] = {};

  ExchangeBase() = default;
  ExchangeBase(const ExchangeBase&) = delete;
  ExchangeBase& operator=(const ExchangeBase&) = delete;
  virtual ~ExchangeBase() {
    curl_slist_free_all(slist);
    curl_slist_free_all(connectTo);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    static_cast<ExchangeBase*>(self)->headerLine(std::string_view(data, size * count));
    return size * count;
  }
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<ExchangeBase*>(self)->acceptBody(std::string_view(data, size * count));
  }
  virtual size_t acceptBody(std::string_view data) {
    body.append(data);
    return data.size();
  }
  virtual void headersArrived() {}

  void headerLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      headers.clear();
      return;
    }
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      // An interim answer, or a proxy's answer to CONNECT (its code is not
      // the response code): the final headers are still to come.
      if (code == 0 || (code >= 100 && code < 200 && code != 101)) return;
      status = static_cast<int>(code);
      headersDone = true;
      headersArrived();
      return;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
      return;  // obsolete line folding: ignored
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    headers.add(canonicalHeaderKey(name), std::string(value));
  }

  Error failure() const {
    if (canceled) return Error(sprintf("%s %q: %s", method, url, errCanceled().message()), errCanceled());
    if (const auto err = ctx.err()) return Error(sprintf("%s %q: %s", method, url, err->message()), *err);
    const std::string detail = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
    const std::string text = sprintf("%s %q: %s", method, url, detail);
    if (result == CURLE_OPERATION_TIMEDOUT) return Error(text + " (timeout)", errDeadlineExceeded());
    return Error(text);
  }

  // Moves what arrived to `out`, as ClientResponse::read hands it on.
  Result<bool> takeBody(std::string& out) {
    if (body.empty() && finished && result != CURLE_OK) return fail(failure());
    if (out.empty()) out.swap(body);
    else out.append(body);
    body.clear();
    // An exchange that broke off reports it on the next call.
    return !finished || result != CURLE_OK;
  }
};

}  // namespace

struct ClientResponse::State : ExchangeBase {
  std::shared_ptr<HttpClient::Pool> pool;
  std::unique_ptr<Transfer> transfer;
  std::string origin;
  bool attached = false;
  int cancelFd = -1;
  bool paused = false;

  // libcurl hands over all that one step of the transfer read, which on a
  // fast connection is many of its buffers: past a bound the transfer
  // pauses until the reader takes the body, so a reader's piece stays small.
  size_t acceptBody(std::string_view data) override {
    if (body.size() >= kReadHighWater) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    body.append(data);
    return data.size();
  }

  ~State() override {
    if (attached) curl_multi_remove_handle(transfer->multi, transfer->easy);
    // A transfer cut short lost its connection; one that ended keeps it.
    if (transfer) pool->release(origin, std::move(transfer));
  }

  bool clientGone() {
    bool sentMore = false;
    const bool gone = platform::peerGone(cancelFd, &sentMore);
    if (sentMore) cancelFd = -1;  // the client sent more (a pipelined request): stop watching
    return gone;
  }

  void collect() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(transfer->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
  }

  // Drives the exchange until `ready()` holds or it ends; past `deadline`
  // it fails as timed out.
  template <typename Ready>
  Status pump(Ready ready, std::optional<Clock::time_point> deadline = std::nullopt) {
    Transfer& t = *transfer;
    int running = 0;
    for (;;) {
      collect();
      // What arrived before a failure is handed on first; the failure
      // comes with the next call.
      if (ready()) return {};
      if (finished && result != CURLE_OK) return fail(failure());
      if (finished) return {};
      if (ctx.done()) return fail(failure());
      if (deadline && Clock::now() >= *deadline) {
        return fail(Error(sprintf("%s %q: timeout awaiting response headers", method, url), errDeadlineExceeded()));
      }
      // libcurl's timer, but at least once a second as a safety net.
      const auto now = Clock::now();
      if (t.timer && *t.timer <= now) {
        t.timer.reset();
        curl_multi_socket_action(t.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        continue;
      }
      auto wake = now + std::chrono::seconds(1);
      if (t.timer) wake = std::min(wake, *t.timer);
      if (deadline) wake = std::min(wake, *deadline);
      std::array<platform::WatchedFd, 8> fds{};
      std::size_t count = 0;
      for (const auto& w : t.watched) {
        if (count + 2 < fds.size()) fds[count++] = {.fd = w.fd, .wantRead = w.read, .wantWrite = w.write};
      }
      const std::size_t cancelIndex = count;
      if (cancelFd >= 0) fds[count++] = {.fd = cancelFd, .wantRead = true};
      fds[count++] = {.fd = ctx.wakeFd(), .wantRead = true};
      const auto polled = platform::pollDescriptors(std::span(fds.data(), count), wake);
      if (!polled) return fail(sprintf("%s %q: %s", method, url, polled.error().message()));
      const int n = *polled;
      if (n <= 0) {
        if (n == 0 && (!t.timer || *t.timer <= Clock::now())) {
          t.timer.reset();
          curl_multi_socket_action(t.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        continue;
      }
      if (cancelFd >= 0 && (fds[cancelIndex].readable || fds[cancelIndex].failed) && clientGone()) {
        canceled = true;
        return fail(failure());
      }
      if (ctx.done()) return fail(failure());
      for (std::size_t i = 0; i < cancelIndex; ++i) {
        const platform::WatchedFd& w = fds[i];
        if (!w.readable && !w.writable && !w.failed) continue;
        int mask = 0;
        if (w.readable) mask |= CURL_CSELECT_IN;
        if (w.writable) mask |= CURL_CSELECT_OUT;
        if (w.failed) mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(t.multi, fds[i].fd, mask, &running);
      }
    }
  }
};

ClientResponse::ClientResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClientResponse::~ClientResponse() = default;
int ClientResponse::status() const { return state_->status; }
const Headers& ClientResponse::headers() const { return state_->headers; }
const std::string& ClientResponse::url() const { return state_->url; }

Result<std::string> ClientResponse::readAtMost(std::size_t limit) {
  std::string body;
  while (body.size() < limit) {
    auto more = read(body);
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  if (body.size() > limit) body.resize(limit);
  return body;
}

Result<bool> ClientResponse::read(std::string& out) {
  State& s = *state_;
  if (s.body.empty() && !s.finished) {
    auto pumped = s.pump([&] { return !s.body.empty(); });
    if (!pumped) return fail(pumped.error());
  }
  auto taken = s.takeBody(out);
  if (s.paused) {
    s.paused = false;
    curl_easy_pause(s.easy, CURLPAUSE_CONT);
  }
  return taken;
}

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The Location of a redirect resolved against the URL that answered.
std::string resolveLocation(const ParsedURL& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  const std::string authority =
      base.scheme + "://" + (base.hasUser ? base.userinfo + "@" : "") + base.host + (base.port.empty() ? "" : ":" + base.port);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  if (location.starts_with("/")) return authority + std::string(location);
  if (location.starts_with("?")) return authority + (base.rawPath.empty() ? "/" : base.rawPath) + std::string(location);
  const std::string& path = base.rawPath.empty() ? std::string("/") : base.rawPath;
  return authority + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

}  // namespace

HttpClient::HttpClient(ClientOptions options) : pool_(std::make_shared<Pool>()), options_(std::move(options)) {}
HttpClient::~HttpClient() = default;

void HttpClient::closeIdleConnections() {
  std::unordered_map<std::string, std::deque<std::unique_ptr<Transfer>>> idle;
  {
    std::lock_guard lock(pool_->mu);
    idle.swap(pool_->idle);
  }
}

Result<std::unique_ptr<ClientResponse>> HttpClient::send(const ClientRequest& original) {
  const bool limited = original.timeout > std::chrono::milliseconds::zero();
  const auto deadline = Clock::now() + original.timeout;
  ClientRequest request = original;
  for (int hop = 0;; ++hop) {
    auto url = parseURL(request.url);
    if (!url) return fail(sprintf("%s %q: %s", request.method, request.url, url.error().message()));
    if (auto allowed = checkDestination(request, *url); !allowed) return fail(allowed.error());
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      request.timeout = std::max(left, std::chrono::milliseconds(1));
    }
    auto response = exchange(request, *url);
    if (!response) return response;
    const std::string_view location = (*response)->headers().get("Location");
    if (!original.followRedirects || !isRedirect((*response)->status()) || location.empty()) return response;
    std::string next = resolveLocation(*url, location);
    const auto nextUrl = parseURL(next);
    if (!nextUrl) return fail(sprintf("%s %q: %s", request.method, next, nextUrl.error().message()));
    if (original.checkRedirect) {
      if (auto allowed = original.checkRedirect(*nextUrl, hop + 1); !allowed) return fail(allowed.error());
    }
    if (hop + 1 > kMaxRedirects) return fail(sprintf("%s %q: stopped after %d redirects", original.method, original.url, kMaxRedirects));
    if (!sameOrigin(*url, *nextUrl)) {
      Headers kept;
      for (const HeaderField& field : request.headers.fields()) {
        if (!isCredentialHeader(request, field.name)) kept.add(field.name, field.value);
      }
      request.headers = std::move(kept);
    }
    const int status = (*response)->status();
    if ((status == 301 || status == 302 || status == 303) && request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      request.body = {};
      request.headers.remove("Content-Type");
      request.headers.remove("Content-Length");
    }
    request.url = std::move(next);
  }
}

namespace {

// Sets up `state.easy` for one exchange of the request with `url`.
void configureExchange(ExchangeBase& state, CURLSH* share, const ClientRequest& request, const ParsedURL& url,
                       const ClientOptions& options) {
  CURL* easy = state.easy;
  state.method = request.method;
  state.url = request.url;
  state.ctx = request.ctx;
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorText);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ExchangeBase::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ExchangeBase::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  if (request.timeout > std::chrono::milliseconds::zero()) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connectTimeout > std::chrono::milliseconds::zero()) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  }
  if (!request.reuseConnection) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  if (request.acceptGzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  applyTransportPolicy(easy, request, url, options);

  const std::string& method = request.method;
  const bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  std::string line;
  for (const HeaderField& field : request.headers.fields()) {
    if (field.name.empty() || hasLineBreak(field.name) || hasLineBreak(field.value)) continue;
    line.assign(field.name);
    line.append(field.value.empty() ? ";" : ": ");
    line.append(field.value);
    list = curl_slist_append(list, line.c_str());
  }
  // libcurl's own additions that a plain client would not send.
  list = curl_slist_append(list, "Expect:");
  if (!request.headers.has("Accept")) list = curl_slist_append(list, "Accept:");
  if (sendsBody && !request.headers.has("Content-Type")) list = curl_slist_append(list, "Content-Type:");
  state.slist = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // Always set: the handle is pooled and keeps its options.
  if (!request.connectTo.empty()) state.connectTo = curl_slist_append(nullptr, request.connectTo.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, state.connectTo);
}

}  // namespace

Result<std::unique_ptr<ClientResponse>> HttpClient::exchange(const ClientRequest& request, const ParsedURL& url) {
  auto state = std::make_unique<ClientResponse::State>();
  state->pool = pool_;
  state->origin = originOf(request.url);
  state->transfer = pool_->acquire(state->origin);
  state->cancelFd = request.cancelFd;
  state->easy = state->transfer->easy;
  configureExchange(*state, pool_->share, request, url, options_);
  CURL* easy = state->easy;
  const std::string& method = request.method;
  if (curl_multi_add_handle(state->transfer->multi, easy) != CURLM_OK) {
    return fail(sprintf("%s %q: could not start the request", method, request.url));
  }
  state->attached = true;
  ClientResponse::State& s = *state;
  std::optional<Clock::time_point> headerDeadline;
  if (request.headerTimeout > std::chrono::milliseconds::zero()) headerDeadline = Clock::now() + request.headerTimeout;
  auto pumped = s.pump([&] { return s.headersDone; }, headerDeadline);
  if (!pumped) return fail(pumped.error());
  if (!s.headersDone) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    s.status = static_cast<int>(code);
  }
  return std::make_unique<ClientResponse>(std::move(state));
}

// ---- Exchanges driven by an event-loop thread ----

namespace {

// A body held this far pauses the transfer until its reader takes it.
constexpr std::size_t kStreamHighWater = 256 * 1024;
// Handles kept per loop thread for the next exchanges: enough for a busy
// thread's exchanges at once, few enough that each keeps little after a
// burst (a handle holds its buffers).
constexpr std::size_t kSpareHandles = 4;

struct LoopTransfers;

}  // namespace

struct StreamingResponse::State : ExchangeBase, std::enable_shared_from_this<StreamingResponse::State> {
  LoopTransfers* loop = nullptr;
  std::shared_ptr<HttpClient::Pool> pool;
  std::function<void()> changed;
  bool attached = false;
  bool paused = false;
  bool notifyPosted = false;

  ~State() override;
  size_t acceptBody(std::string_view data) override;
  void headersArrived() override { notify(); }
  void end(CURLcode code) {
    finished = true;
    result = code;
    notify();
  }
  // Tells the reader, from the loop itself, never from inside libcurl.
  void notify();
};

namespace {

// One multi handle per loop thread, driven by the loop: libcurl names the
// sockets and the timer it needs, the loop reports them ready.
struct LoopTransfers final : Reactor::Local {
  Reactor& reactor;
  CURLM* multi;
  std::unique_ptr<Reactor::Timer> timer;
  std::unordered_map<CURL*, StreamingResponse::State*> running;
  std::vector<CURL*> spare;

  explicit LoopTransfers(Reactor& r) : reactor(r), multi(curl_multi_init()) {
    timer = reactor.timer([this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &LoopTransfers::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &LoopTransfers::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Idle upstream connections kept for reuse on this thread.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
  }
  ~LoopTransfers() override {
    for (auto& [easy, state] : running) {
      curl_multi_remove_handle(multi, easy);
      state->attached = false;
      state->loop = nullptr;
    }
    running.clear();
    curl_multi_cleanup(multi);
    for (CURL* easy : spare) curl_easy_cleanup(easy);
    timer.reset();
  }

  static LoopTransfers& of(Reactor& reactor) {
    auto& local = reactor.upstreamLocal();
    if (!local) local = std::make_unique<LoopTransfers>(reactor);
    return static_cast<LoopTransfers&>(*local);
  }

  CURL* takeHandle() {
    if (spare.empty()) return curl_easy_init();
    CURL* easy = spare.back();
    spare.pop_back();
    return easy;
  }
  void returnHandle(CURL* easy) {
    // Detached from the client's shared caches, which may end before it.
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    if (spare.size() < kSpareHandles) spare.push_back(easy);
    else curl_easy_cleanup(easy);
  }

  // A socket stays known to the loop from its first wish to its close, so
  // that an upstream connection reused for exchange after exchange is not
  // registered with the loop anew each time.
  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* loop = static_cast<LoopTransfers*>(self);
    const bool read = what != CURL_POLL_REMOVE && (what & CURL_POLL_IN) != 0;
    const bool write = what != CURL_POLL_REMOVE && (what & CURL_POLL_OUT) != 0;
    loop->reactor.watch(fd, read, write, [loop](int ready, bool readable, bool writable) {
      loop->act(ready, (readable ? CURL_CSELECT_IN : 0) | (writable ? CURL_CSELECT_OUT : 0));
    });
    return 0;
  }
  static int onClose(void* self, curl_socket_t fd) {
    static_cast<LoopTransfers*>(self)->reactor.leave(fd);
    UniqueFd closed(fd);
    return 0;
  }
  static int onTimer(CURLM*, long ms, void* self) {
    auto* loop = static_cast<LoopTransfers*>(self);
    if (ms < 0) loop->timer->cancel();
    else loop->timer->arm(std::chrono::milliseconds(ms));
    return 0;
  }

  void act(curl_socket_t fd, int mask) {
    int still = 0;
    curl_multi_socket_action(multi, fd, mask, &still);
    collect();
  }
  void collect() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const auto it = running.find(msg->easy_handle);
      if (it != running.end()) it->second->end(msg->data.result);
    }
  }
};

}  // namespace

StreamingResponse::State::~State() {
  if (!loop) {
    if (easy) curl_easy_cleanup(easy);
    return;
  }
  if (attached) curl_multi_remove_handle(loop->multi, easy);
  loop->running.erase(easy);
  loop->returnHandle(easy);
}

size_t StreamingResponse::State::acceptBody(std::string_view data) {
  if (body.size() >= kStreamHighWater) {
    paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  body.append(data);
  notify();
  return data.size();
}

void StreamingResponse::State::notify() {
  if (notifyPosted || !loop) return;
  notifyPosted = true;
  loop->reactor.post([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    self->notifyPosted = false;
    if (self->changed) self->changed();
  });
}

StreamingResponse::StreamingResponse(std::shared_ptr<State> state) : state_(std::move(state)) {}
StreamingResponse::~StreamingResponse() = default;
bool StreamingResponse::headersDone() const { return state_->headersDone; }
bool StreamingResponse::ended() const { return state_->finished; }
int StreamingResponse::status() const { return state_->status; }
const Headers& StreamingResponse::headers() const { return state_->headers; }
Error StreamingResponse::failure() const { return state_->failure(); }

Result<bool> StreamingResponse::take(std::string& out) {
  State& s = *state_;
  auto taken = s.takeBody(out);
  if (s.paused && s.loop && s.attached) {
    s.paused = false;
    curl_easy_pause(s.easy, CURLPAUSE_CONT);
    s.loop->collect();
  }
  return taken;
}

Result<std::unique_ptr<StreamingResponse>> HttpClient::start(Reactor& reactor, const ClientRequest& request,
                                                             std::function<void()> changed) {
  auto url = parseURL(request.url);
  if (!url) return fail(sprintf("%s %q: %s", request.method, request.url, url.error().message()));
  if (auto allowed = checkDestination(request, *url); !allowed) return fail(allowed.error());
  LoopTransfers& loop = LoopTransfers::of(reactor);
  auto state = std::make_shared<StreamingResponse::State>();
  state->loop = &loop;
  state->pool = pool_;
  state->changed = std::move(changed);
  state->easy = loop.takeHandle();
  // The loop thread's multi handle keeps its own name and TLS session
  // caches: the client's shared ones take a lock that every loop thread
  // would contend for on every exchange.
  configureExchange(*state, nullptr, request, *url, options_);
  curl_easy_setopt(state->easy, CURLOPT_CLOSESOCKETFUNCTION, &LoopTransfers::onClose);
  curl_easy_setopt(state->easy, CURLOPT_CLOSESOCKETDATA, &loop);
  if (curl_multi_add_handle(loop.multi, state->easy) != CURLM_OK) {
    return fail(sprintf("%s %q: could not start the request", request.method, request.url));
  }
  state->attached = true;
  loop.running[state->easy] = state.get();
  return std::make_unique<StreamingResponse>(std::move(state));
}

}  // namespace orvane::net
