#include "agent/agentjob/job_runner.h"

#include <memory>

#include "agent/agentjob/diagnostic_capture.h"
#include "agent/agentjob/install_proxy_start.h"
#include "agent/agentjob/failure_classification.h"
#include "agent/agentjob/job_catalog.h"
#include "agent/agentjob/redaction.h"
#include "agent/npmrunner/environment_inspection.h"
#include "agent/platformclient/client.h"
#include "agent/systemcompat/os_version.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;
using platformclient::Client;

constexpr auto kReportTimeout = 12s;
constexpr auto kProxyStopWait = 6s;
constexpr std::size_t kLocalSecretBytes = 24;
constexpr std::size_t kEventIdBytes = 16;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

// The job's own proxy configuration: loopback on a port of the system's
// choice, the tunnel's worker and edges, and the two secrets handed over
// directly (the variable names only satisfy the parser).
json::Value proxyConfigDocument(const InstallTunnelAccess& access) {
  json::Value addresses = access.edgeAddresses.empty() ? json::Value(nullptr) : json::Value(access.edgeAddresses);
  return {{"listenAddress", "127.0.0.1:0"},
          {"worker",
           {{"webSocketUrl", access.webSocketUrl},
            {"edgeAddresses", std::move(addresses)},
            {"edgePolicy", access.edgePolicy},
            {"tokenEnv", "ORVANE_INSTALL_TOKEN"}}},
          {"localAuth", {{"username", "job"}, {"secretEnv", "ORVANE_LOCAL_PROXY_SECRET"}}},
          {"timeouts", {{"heartbeat", "10s"}, {"dial", "30s"}, {"shutdown", "5s"}}}};
}

// Everything one job shares between its steps.
class Job {
 public:
  Job(Request request, const log::StructuredLogger& logger, const JobServices& services)
      : request_(std::move(request)),
        services_(services),
        collector_(std::make_shared<DiagnosticCollector>()),
        capture_(capturingLogger(logger, collector_)),
        log_(capture_.with({{"component", "agent-job"}})) {
    if (!request_.resultVars) request_.resultVars = std::make_shared<ResultVars>();
    result_.agentId = request_.agentId;
    result_.operation = request_.operation;
  }

  JobRun run(const Context& ctx) {
    std::optional<Error> error;
    if (auto ran = runChecked(ctx); !ran) error = ran.error();
    return {result_, std::move(error)};
  }

 private:
  bool uninstall() const { return request_.operation == "uninstall"; }
  bool upgrade() const { return request_.operation == "upgrade"; }

  void progress(std::string_view phase, std::string_view message) const {
    if (request_.progress) request_.progress(phase, message);
  }

  Status runChecked(const Context& ctx) {
    log_.info("agent job started", {{"platform", platform::kPlatformKey}, {"operation", request_.operation}});
    progress("preparing", uninstall() ? "正在卸载" : "正在准备任务");
    if (request_.operation != "install" && !upgrade() && !uninstall()) return fail("unsupported Agent operation");

    auto client = Client::create(request_.apiUrl);
    if (!client) return fail(client.error());
    client_ = std::move(*client);
    client_->setBearerToken(trimmed(request_.accessToken));
    client_->setLogger(capture_.with({{"component", "platform-client"}}));

    auto catalog = listCatalog(ctx, *client_, request_.apiUrl, platform::kPlatformKey);
    if (!catalog) return fail(errorf("load Agent catalog: %w", catalog.error()));
    const std::string agent = trimmed(request_.agentId);
    const bool listed = std::any_of(catalog->begin(), catalog->end(),
                                    [&agent](const auto& entry) { return trimmed(entry.agentId) == agent; });
    if (!listed) return fail("unsupported Agent");

    auto plan = resolveRuntimeWorkflowPlan(ctx, *client_, services_.host, request_.agentId, platform::kPlatformKey,
                                           request_.operation, log_);
    if (!plan) return fail(plan.error());
    return uninstall() ? runUninstall(ctx, *plan) : runInstall(ctx, *plan);
  }

  Status runUninstall(const Context& ctx, const platformclient::RuntimeExecutionPlan& plan) {
    progress("uninstalling", "正在清理程序文件");
    log_.info("starting profile uninstall", {{"runner", plan.runnerKind}});
    if (auto ran = runWorkflowPlan(ctx, "", capture_, request_, plan, services_.workflow); !ran) {
      reportLifecycleState(ctx, "failed", ran.error().message(), request_.deviceId);
      uploadUninstallDiagnostic("uninstall", ran.error(), collector_->snapshot());
      return ran;
    }
    progress("verifying", "正在验证卸载结果");
    reportLifecycleState(ctx, "not-installed", "", request_.deviceId);
    result_.status = jobstatus::uninstalled;
    result_.message = request_.agentId + " 卸载完成";
    return {};
  }

  Status runInstall(const Context& ctx, const platformclient::RuntimeExecutionPlan& plan) {
    if (plan.runnerKind != "workflow" || !plan.workflow) return fail("lifecycle execution requires a published workflow");
    if (auto supported = services_.checkOS(plan.config ? json::marshal(*plan.config) : ""); !supported) {
      return supported;
    }
    auto device = resolveDevice(ctx);
    if (!device) return fail(device.error());
    // The job's scripts and its action recovery speak for this device.
    request_.deviceId = *device;

    auto secret = randomHex(kLocalSecretBytes);
    if (!secret) return fail(secret.error());
    const Context network = Context::withCancel(ctx);
    struct CancelOnExit {
      const Context& ctx;
      ~CancelOnExit() { ctx.cancel(); }
    } const leave{network};

    std::optional<InstallProxy> proxy;
    std::string proxyUrl;
    if (!plan.workflow->requiresProxy) {
      log_.info("install proxy not required by workflow; using direct network");
    } else {
      progress("network", "正在准备");
      auto access = requestTunnelAccess(ctx, *device);
      if (!access) {
        if (auto ended = ctx.err()) return fail(*ended);
        return fail(errorf("prepare local install proxy: %w", access.error()));
      }
      auto config = installproxy::parseConfig(json::marshal(proxyConfigDocument(*access)));
      if (!config) return fail(errorf("prepare local install proxy: %w", config.error()));
      if (!services_.installProxy) {
        return fail(errorf("start local install proxy: %w", Error("the install proxy is not available yet")));
      }
      auto started = services_.installProxy(network, *config, access->installToken, *secret,
                                            capture_.with({{"component", "install-proxy"}}));
      if (!started) {
        if (auto ended = ctx.err()) return fail(*ended);
        return fail(errorf("start local install proxy: %w", started.error()));
      }
      proxy = std::move(*started);
      log_.info("local install proxy ready", {{"address", proxy->address}});
      proxyUrl = "http://job:" + *secret + "@" + proxy->address;
    }

    if (auto reset = resetAPIForInstall(network); !reset) return reset;
    progress("installing", upgrade() ? "正在升级 Agent" : "正在安装 Agent");
    log_.info("starting runtime workflow", {{"runner", plan.runnerKind}});

    std::optional<Error> error;
    if (auto ran = runWorkflowPlan(network, proxyUrl, capture_, request_, plan, services_.workflow); !ran) {
      error = ran.error();
    }
    const auto marker = request_.resultVars->find("ORVANE_REBOOT_REQUIRED");
    const bool markedReboot =
        marker != request_.resultVars->end() && unicode::equalFold(unicode::trimSpace(marker->second), "true");
    if ((error && error->is(errRestartRequired())) || markedReboot) {
      result_.requiresReboot = true;
      error = error ? Error::join({*error, errRestartRequired()}) : errRestartRequired();
    }
    if (error) {
      log_.error("runtime workflow failed after action fallback", {{"runner", plan.runnerKind}, {"error", *error}});
    } else {
      log_.info("runtime workflow completed", {{"runner", plan.runnerKind}});
    }

    network.cancel();
    if (proxy) {
      const std::optional<Status> ended = proxy->waitEnd(kProxyStopWait);
      std::optional<Error> stop;
      if (!ended) stop = Error("local install proxy did not stop");
      else if (!*ended) stop = ended->error();
      if (stop) error = error ? Error::join({*error, *stop}) : *stop;
    }

    FailureClass failure;
    std::string redacted;
    if (error) {
      failure = classifyInstallFailure(error, collector_->snapshot());
      redacted = redactDiagnostic(error->message(), kFailureTextLimit);
    }
    progress("verifying", upgrade() ? "正在验证升级结果" : "正在验证安装结果");
    log_.info("reporting install result", {{"exitCode", static_cast<std::int32_t>(error ? 1 : 0)},
                                           {"errorClass", failure.errorClass},
                                           {"errorStage", failure.stage}});
    // Sent also after a cancellation: the service learns how the job ended.
    reportLifecycleState(Context::background(), error ? "failed" : "installed", redacted, *device);
    if (error) return fail(*error);
    result_.status = jobstatus::installed;
    result_.message = request_.agentId + (upgrade() ? " 升级完成" : " 安装完成");
    log_.info("install job completed", {{"resultCode", request_.operation + "_completed"}});
    return {};
  }

  // The job's device identifier, registered with the platform service when
  // the job has an access token.
  Result<std::string> resolveDevice(const Context& ctx) {
    auto identity = services_.identity();
    if (!identity) return fail(errorf("load device identity: %w", identity.error()));
    std::string device = trimmed(request_.deviceId);
    if (device.empty()) device = identity->deviceId;
    if (trimmed(request_.accessToken).empty()) return device;
    auto registered = client_->registerDeviceResolved(ctx, device, platform::kPlatformKey, platform::kArchitecture,
                                                      identity->fingerprintHashes);
    if (!registered) return fail(errorf("register device: %w", registered.error()));
    if (const std::string answered = trimmed(*registered); !answered.empty()) device = answered;
    return device;
  }

  // The tunnel access the platform grants this job; it needs the account.
  Result<InstallTunnelAccess> requestTunnelAccess(const Context& ctx, const std::string& deviceId) const {
    if (trimmed(request_.accessToken).empty()) {
      return fail("installs through the install tunnel need a signed-in Orvane account");
    }
    const platformclient::InstallTunnelRequest ask{request_.operation, deviceId, std::string(platform::kPlatformKey),
                                                   std::string(platform::kArchitecture)};
    auto grant = client_->requestInstallTunnel(ctx, request_.agentId, ask);
    if (!grant) return fail(errorf("request install tunnel access: %w", grant.error()));
    return InstallTunnelAccess{std::move(grant->webSocketUrl), std::move(grant->edgeAddresses),
                               grant->edgePolicy.value_or(json::Value(nullptr)), std::move(grant->installToken)};
  }

  Status resetAPIForInstall(const Context& ctx) {
    if (request_.operation != "install") return {};
    if (auto ended = ctx.err()) return fail(*ended);
    if (!request_.beforeInstall) return {};
    progress("preparing", "正在清理 Orvane 保存的此 Agent API 配置");
    if (auto reset = request_.beforeInstall(ctx); !reset) {
      return fail(errorf("清理 Orvane 中 %s 的 API 配置失败，尚未开始安装：%w", request_.agentId, reset.error()));
    }
    log_.info("Orvane Agent API state cleared", {{"agent", request_.agentId}});
    return {};
  }

  // Only logged when it fails; nothing is sent without a token and a device.
  void reportLifecycleState(const Context& ctx, std::string_view status, std::string_view message,
                            const std::string& deviceId) const {
    if (!client_ || trimmed(request_.accessToken).empty() || trimmed(deviceId).empty()) return;
    platformclient::AgentStateReport report;
    report.deviceId = deviceId;
    report.agentId = request_.agentId;
    report.platform = platform::kPlatformKey;
    report.status = status;
    platformclient::AgentStateEvent event;
    event.eventId = randomHex(kEventIdBytes).value_or("");
    event.operation = request_.operation;
    event.status = status;
    if (!message.empty()) event.errorMessage = redactDiagnostic(message, kFailureTextLimit);
    report.event = std::move(event);
    const Context bounded = Context::withTimeout(ctx, kReportTimeout);
    if (auto sent = client_->recordAgentState(bounded, report); !sent) {
      log_.warn("lifecycle state report failed",
                {{"operation", request_.operation}, {"status", status}, {"error", sent.error()}});
    }
    bounded.cancel();
  }

  void uploadUninstallDiagnostic(std::string_view stage, const Error& error,
                                 const std::vector<platformclient::DiagnosticEvent>& events) const {
    if (trimmed(request_.accessToken).empty() || trimmed(request_.deviceId).empty()) return;
    const Context bounded = Context::withTimeout(Context::background(), kReportTimeout);
    std::string device = request_.deviceId;
    auto registered =
        client_->registerDeviceResolved(bounded, device, platform::kPlatformKey, platform::kArchitecture, std::nullopt);
    if (!registered) {
      log_.warn("uninstall diagnostic device registration failed", {{"error", registered.error()}});
    } else if (const std::string answered = trimmed(*registered); !answered.empty()) {
      device = answered;
    }
    const FailureClass failure = classifyInstallFailure(error, events);
    platformclient::ClientDiagnostic diagnostic;
    diagnostic.deviceId = device;
    diagnostic.agentId = request_.agentId;
    diagnostic.operation = "agent-uninstall";
    diagnostic.errorClass = failure.errorClass.empty() ? "agent_uninstall_failed" : failure.errorClass;
    diagnostic.errorStage = stage;
    diagnostic.errorMessage = redactDiagnostic(error.message(), kFailureTextLimit);
    diagnostic.detail = redactDiagnostic(request_.agentId + ": " + error.message(), kScriptTextLimit);
    diagnostic.traceId = redactDiagnostic(request_.traceId, kShortTextLimit);
    if (auto sent = client_->recordClientDiagnostic(bounded, diagnostic); !sent) {
      log_.warn("uninstall diagnostic upload failed",
                {{"error", sent.error()}, {"originalError", error.message()}, {"stage", stage}});
    }
    bounded.cancel();
  }

  Request request_;
  const JobServices& services_;
  std::shared_ptr<DiagnosticCollector> collector_;
  const log::StructuredLogger capture_;
  const log::StructuredLogger log_;
  std::unique_ptr<Client> client_;
  JobResult result_;
};

}  // namespace

JobServices JobServices::standard() {
  JobServices services;
  services.host.osVersion = [] { return systemcompat::currentOSVersion().value_or("0.0.0"); };
  services.host.environment = [](const Context& ctx) { return npmrunner::inspectEnvironment(ctx); };
  services.checkOS = [](std::string_view config) { return systemcompat::checkCurrent(config); };
  services.identity = [] { return loadIdentity(); };
  services.installProxy = standardInstallProxyStart();
  return services;
}

JobRun runJob(const Context& ctx, Request request, const log::StructuredLogger& logger, const JobServices& services) {
  return Job(std::move(request), logger, services).run(ctx);
}

}  // namespace orvane::agentjob
