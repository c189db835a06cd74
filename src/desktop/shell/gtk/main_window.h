#pragma once
// The window "main": a GTK window holding the web view of the embedded page.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "desktop/appcontext/app_context.h"
#include "desktop/shell/desktop_shell.h"
#include "desktop/shell/session_end_guard.h"
#include "desktop/shell/window_theme_memory.h"

namespace orvane::desktop {

class GtkMainWindow final : public ShellWindow, public WindowControl {
 public:
  struct Callbacks {
    // The window was destroyed (closed by the user or by the page's view).
    std::function<void()> destroyed;
    // The end-of-session guard wants the application to end.
    std::function<void()> leave;
    // The page set the window's theme (kept for the next start).
    std::function<void(std::optional<WindowTheme>)> themeChanged;
  };

  // Creates the window hidden and starts loading the page; the view gets the
  // page's shell from `content`.
  // `savedTheme` is the theme of the last run: the view and the window's
  // frame take it before the page paints.
  GtkMainWindow(const AppContext& context, WebKitWebContext* webContext, WebKitUserContentManager* content,
                bool automation, std::optional<WindowTheme> savedTheme, Callbacks callbacks);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  // Destroys the window; the destroyed callback follows.
  void close();

  // ShellWindow
  Status installSessionEndGuard() override;
  Status show() override;
  Status focus() override;
  WindowControl& control() override { return *this; }

  // FittableWindow
  std::optional<MonitorGeometry> currentMonitor() override;
  std::optional<MonitorGeometry> primaryMonitor() override;
  std::optional<WindowGeometry> geometry() override;
  void setMinSize(LogicalSize size) override;
  void setMaxSize(PhysicalSize size) override;
  void setInnerSize(PhysicalSize size) override;
  void setOuterPosition(PhysicalPosition position) override;

  // WindowControl
  std::uint64_t listen(WindowEventKind kind, std::function<void(const WindowEvent&)> handler) override;
  void unlisten(std::uint64_t id) override;
  Status center() override;
  std::optional<MonitorInfo> currentMonitorInfo() override;
  Result<PhysicalSize> innerSize() override;
  Result<bool> isMaximized() override;
  Result<bool> isMinimized() override;
  Status maximize() override;
  Result<PhysicalPosition> outerPosition() override;
  Result<PhysicalSize> outerSize() override;
  Result<double> scaleFactor() override;
  Status setMaxSize(std::optional<WindowSize> size) override;
  Status setMinSize(std::optional<WindowSize> size) override;
  Status setPosition(WindowPosition position) override;
  Status setSize(WindowSize size) override;
  Status setTheme(std::optional<WindowTheme> theme) override;
  Status unmaximize() override;

 private:
  GtkWindow* gtkWindow() const { return GTK_WINDOW(window_); }
  int scale() const;
  GdkMonitor* monitorOfWindow() const;
  std::optional<GdkRectangle> frame() const;
  void applySizeHints();
  void applyTheme(std::optional<WindowTheme> theme);
  void paintWindowBackground(const BackgroundColor& color);
  void emit(const WindowEvent& event);
  Status requireWindow() const;

  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void onScaleChanged(GObject*, GParamSpec*, gpointer self);
  static void onViewClose(WebKitWebView*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkCssProvider* backgroundCss_ = nullptr;
  Callbacks callbacks_;
  std::unique_ptr<SessionEndGuard> guard_;

  // Size limits in logical pixels: the minimum the start-up fitted, and what
  // the page asked for (which replaces it).
  LogicalSize minFloor_;
  std::optional<LogicalSize> pageMin_;
  std::optional<LogicalSize> max_;

  struct Listener {
    WindowEventKind kind;
    std::function<void(const WindowEvent&)> handler;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t nextListener_ = 1;
  std::optional<PhysicalPosition> lastPosition_;
  std::optional<PhysicalSize> lastSize_;
};

}  // namespace orvane::desktop
