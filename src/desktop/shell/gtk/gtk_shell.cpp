#include "desktop/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "common/process_log.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/shell/gtk/bridge_host.h"
#include "desktop/shell/gtk/folder_dialog.h"
#include "desktop/shell/gtk/main_window.h"
#include "desktop/shell/gtk/system_shutdown.h"
#include "desktop/shell/gtk/page_scheme.h"
#include "desktop/shell/page_origin.h"
#include "desktop/shell/startup.h"
#include "desktop/shell/window_theme_memory.h"
#include "platform/environment.h"
#include "platform/private_tree.h"
#include "platform/process_exit.h"
#include "platform/process_hygiene.h"

namespace orvane::desktop {
namespace {

class GtkShell final : public Shell, public AppHandle {
 public:
  GtkShell(const AppContext& context, ManagedState& state, DesktopOptions options, WebKitWebContext* webContext,
           const CommandRegistry& commands)
      : context_(context),
        state_(state),
        options_(options),
        webContext_(webContext),
        bridge_(commands, state, this,
                [this]() -> WindowControl* { return main_ && main_->alive() ? &main_->control() : nullptr; },
                platformApiUrlFrom(platform::environmentVariable(kPlatformApiUrlVariable))) {
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(webContext_, TRUE);
      g_signal_connect(webContext_, "automation-started", G_CALLBACK(&GtkShell::onAutomationStarted), this);
    }
  }

  void run(const SetupHook& setup, const RunEventHandler& onEvent) override {
    setup_ = setup;
    onEvent_ = onEvent;
    g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::onLoopReady, this, nullptr);
    gtk_main();
    onEvent_(*this, RunEvent::Exit);
  }

  ManagedState& state() override { return state_; }

  void requestExit() override { leave(); }

  ShellWindow* window(std::string_view label) override {
    if (label != kMainWindowLabel || !main_ || !main_->alive()) return nullptr;
    return main_.get();
  }

 private:
  static gboolean onLoopReady(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->createMainWindow();
    if (auto ready = shell->setup_(*shell); !ready) {
      std::cerr << "Failed to setup app: " << ready.error().message() << "\n";
      platform::exitImmediately(1);
    }
    shell->onEvent_(*shell, RunEvent::Ready);
    return G_SOURCE_REMOVE;
  }

  void createMainWindow() {
    // The theme file is read once before the page loads and written only when the page changes the theme.
    const auto data = dataDirectory();
    auto savedTheme = data ? loadWindowTheme(*data) : std::nullopt;
    main_ = std::make_unique<GtkMainWindow>(
        context_, webContext_, bridge_.contentManager(), options_.automation, savedTheme,
        GtkMainWindow::Callbacks{
            .destroyed = [this] { exitRequested(); },
            .leave = [this] { leave(); },
            .themeChanged =
                [data, savedTheme](std::optional<WindowTheme> theme) mutable {
                  if (!data || theme == savedTheme) return;
                  if (saveWindowTheme(*data, theme)) savedTheme = theme;
                },
        });
    bridge_.attach(main_->view());
  }

  // The last window is gone: the application ends.
  void exitRequested() {
    if (quitting_) return;
    quitting_ = true;
    onEvent_(*this, RunEvent::ExitRequested);
    gtk_main_quit();
  }

  void leave() {
    if (main_ && main_->alive()) {
      main_->close();
    } else {
      exitRequested();
    }
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    const SemanticVersion& version = static_cast<GtkShell*>(self)->context_.package.version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::onCreateWebView), self);
  }

  // The session drives the one window there is.
  static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    return shell->main_ && shell->main_->alive() ? shell->main_->view() : nullptr;
  }

  const AppContext& context_;
  ManagedState& state_;
  DesktopOptions options_;
  WebKitWebContext* webContext_;
  std::unique_ptr<GtkMainWindow> main_;
  BridgeHost bridge_;
  SetupHook setup_;
  RunEventHandler onEvent_;
  bool quitting_ = false;
};

Result<std::unique_ptr<Shell>> buildGtkShell(const AppContext& context, ManagedState& state, DesktopOptions options,
                                             const CommandRegistry& commands) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const auto display = platform::environmentVariable("DISPLAY");
    return fail("cannot open display " + display.value_or("(DISPLAY is not set)"));
  }
  auto data = dataDirectory();
  if (!data) return fail(data.error());
  state.manage(std::make_unique<FolderPicker>(gtkFolderPicker()));
  // Local storage and the rest of the view's data survive restarts.
  const std::string webData = (*data / "webview").string();
  const std::string webCache = (*data / "webview" / "cache").string();
  // The view writes with the process's default modes: its folder is made
  // the user's alone, and what an earlier run left there tightened.
  if (auto made = platform::makePrivateTree(*data / "webview"); !made) {
    log::warn("web view data folder could not be made private", {{"error", made.error()}});
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", webCache.c_str(), nullptr);
  WebKitWebContext* webContext = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One application page, not a browser: no large page cache.
  webkit_web_context_set_cache_model(webContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerPageScheme(webContext, context);
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(context, state, options, webContext, commands));
}

}  // namespace

DesktopOptions parseDesktopArguments(int argc, char** argv) {
  DesktopOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

void runDesktopProgram(int argc, char** argv, const EmbeddedAssets& assets, const CommandFamilies& families) {
  platform::applyProcessHygiene();
  watchLogindShutdown();
  setSystemShutdownProbe(&logindPreparingForShutdown);
  const DesktopOptions options = parseDesktopArguments(argc, argv);
  static const AssetStore store(assets);
  // Every body is registered before the window can invoke anything.
  static CommandRegistry commands;
  families(commands);
  runDesktop(store, [options](const AppContext& context, ManagedState& state) {
    return buildGtkShell(context, state, options, commands);
  });
}

}  // namespace orvane::desktop
