#include "support/webdriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/net/http_client.h"
#include "platform/tcp.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on right now (the driver takes it a moment
// later; a lost race only costs a retry).
int unusedPort() {
  auto listener = platform::TcpListener::listen();
  return listener ? listener->port() : 0;
}

net::HttpClient& httpClient() {
  static net::HttpClient client;
  return client;
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

Result<HttpAnswer> exchange(int port, std::string_view method, std::string_view path, const std::string& body,
                            std::chrono::milliseconds timeout) {
  net::ClientRequest request;
  request.method = std::string(method);
  request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  request.body = body;
  request.timeout = timeout;
  request.acceptGzip = false;
  if (!body.empty()) request.headers.add("Content-Type", "application/json; charset=utf-8");
  auto response = httpClient().send(request);
  if (!response) return fail(response.error());
  HttpAnswer answer{(*response)->status(), {}};
  while (true) {
    auto more = (*response)->read(answer.body);
    if (!more) return fail(more.error());
    if (!*more) return answer;
  }
}

}  // namespace

WebDriver::WebDriver(Options options) : options_(std::move(options)), display_(options_.screen) {
  env_ = windowEnvironment(options_.env, display_);
  if (!display_.ready()) return;
  for (int attempt = 0; attempt < 5 && !driver_; ++attempt) {
    if (!startDriver()) driver_.reset();
  }
  if (!driver_) ADD_FAILURE() << "WebKitWebDriver did not start";
}

WebDriver::~WebDriver() {
  if (!session_.empty()) (void)endSession();
}

bool WebDriver::ready() const { return driver_ != nullptr; }

bool WebDriver::startDriver() {
  port_ = unusedPort();
  if (port_ == 0) return false;
  BackgroundProcess::Options processOptions;
  processOptions.env = env_;
  driver_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)}, processOptions);
  if (!driver_->started()) return false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = exchange(port_, "GET", "/status", "", 1s); answer && answer->status == 200) return true;
    // Another program took the port: the driver has ended.
    if (driver_->wait(20ms)) return false;
  }
  return false;
}

std::string WebDriver::sessionPath(std::string_view rest) const { return "/session/" + session_ + std::string(rest); }

Result<nlohmann::json> WebDriver::command(std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::json>& body) {
  if (!driver_) return fail("the WebDriver is not running");
  auto answer = exchange(port_, method, path, body ? body->dump() : std::string(), 60s);
  if (!answer) return fail(answer.error());
  const auto reply = nlohmann::json::parse(answer->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("value"))
    return fail("WebDriver answered " + std::to_string(answer->status) + ": " + answer->body);
  const nlohmann::json& value = reply["value"];
  if (answer->status != 200) {
    const std::string error = value.is_object() ? value.value("error", "") : "";
    const std::string message = value.is_object() ? value.value("message", "") : value.dump();
    return fail(error + ": " + message);
  }
  return value;
}

Status WebDriver::startSession() {
  nlohmann::json browserOptions = {{"binary", options_.program}, {"args", options_.args}};
  const nlohmann::json body = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", browserOptions}}}}}};
  auto created = command("POST", "/session", body);
  if (!created) return fail(created.error());
  session_ = created->value("sessionId", "");
  if (session_.empty()) return fail("no session id in " + created->dump());
  return {};
}

Status WebDriver::endSession() {
  if (session_.empty()) return {};
  auto ended = command("DELETE", sessionPath(""));
  session_.clear();
  if (!ended) return fail(ended.error());
  return {};
}

Status WebDriver::restartSession() {
  if (auto ended = endSession(); !ended) return ended;
  Status started = fail("not tried");
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    started = startSession();
  }
  return started;
}

Result<nlohmann::json> WebDriver::execute(std::string_view script, nlohmann::json args) {
  return command("POST", sessionPath("/execute/sync"), nlohmann::json{{"script", script}, {"args", std::move(args)}});
}

Result<nlohmann::json> WebDriver::executeAsync(std::string_view script, nlohmann::json args) {
  return command("POST", sessionPath("/execute/async"), nlohmann::json{{"script", script}, {"args", std::move(args)}});
}

Result<nlohmann::json> WebDriver::invokeCommand(std::string_view command, const nlohmann::json& args) {
  constexpr std::string_view kInvoke =
      "const done = arguments[arguments.length - 1];"
      "window.__ORVANE_SHELL__.invoke(arguments[0], arguments[1])"
      ".then(v => done({value: v}), e => done({error: String(e)}));";
  return executeAsync(kInvoke, nlohmann::json::array({command, args}));
}

Result<WindowRect> WebDriver::windowRect() {
  auto rect = command("GET", sessionPath("/window/rect"));
  if (!rect) return fail(rect.error());
  return WindowRect{rect->value("x", 0), rect->value("y", 0), rect->value("width", 0), rect->value("height", 0)};
}

Result<std::string> WebDriver::currentUrl() {
  auto url = command("GET", sessionPath("/url"));
  if (!url) return fail(url.error());
  if (!url->is_string()) return fail("URL is not a text: " + url->dump());
  return url->get<std::string>();
}

Status WebDriver::navigate(std::string_view url) {
  auto done = command("POST", sessionPath("/url"), nlohmann::json{{"url", url}});
  if (!done) return fail(done.error());
  return {};
}

}  // namespace orvane::testing
