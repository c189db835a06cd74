#include "desktop/shell/gtk/main_window.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/lifecycle/exit_flags.h"
#include "desktop/shell/gtk/system_shutdown.h"
#include "desktop/shell/gtk/termination_signal_source.h"
#include "desktop/shell/page_origin.h"
#include "platform/graphics_device.h"

namespace orvane::desktop {
namespace {

PhysicalSize physical(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(width, 0) * scale), static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

// GDK 3 places windows in whole logical pixels.
int toLogical(double value, bool logical, int scale) {
  return static_cast<int>(std::lround(logical ? value : value / scale));
}

MonitorGeometry geometryOf(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {static_cast<double>(scale),
          {{area.x * scale, area.y * scale}, physical(area.width, area.height, scale)}};
}

GdkPixbuf* iconPixbuf(const WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Error windowGone() { return Error("the window has been closed"); }

}  // namespace

GtkMainWindow::GtkMainWindow(const AppContext& context, WebKitWebContext* webContext,
                             WebKitUserContentManager* content, bool automation, std::optional<WindowTheme> savedTheme,
                             Callbacks callbacks)
    : callbacks_(std::move(callbacks)), minFloor_(context.mainWindow.minSize) {
  const WindowSettings& settings = context.mainWindow;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(gtkWindow(), std::string(settings.title).c_str());
  gtk_window_set_default_size(gtkWindow(), static_cast<int>(settings.size.width), static_cast<int>(settings.size.height));
  gtk_window_set_position(gtkWindow(), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gtkWindow(), settings.resizable);
  gtk_window_set_decorated(gtkWindow(), settings.decorations);
  gtk_window_set_focus_on_map(gtkWindow(), settings.focused);
  if (GdkPixbuf* icon = iconPixbuf(context.icon)) {
    gtk_window_set_icon(gtkWindow(), icon);
    g_object_unref(icon);
  }
  applySizeHints();

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext, "user-content-manager", content,
                   "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* viewSettings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(viewSettings, FALSE);
  webkit_settings_set_enable_javascript(viewSettings, TRUE);
  // Without a graphics processor, compositing in software costs the web
  // process seconds of CPU per page change: draw without it from the start.
  // With one, WebKit decides.
  if (!platform::hasUsableGraphicsDevice()) {
    webkit_settings_set_hardware_acceleration_policy(viewSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkMainWindow::onDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkMainWindow::onLoadFailed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&GtkMainWindow::onViewClose), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  applyTheme(savedTheme);

  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkMainWindow::onDestroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkMainWindow::onConfigure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkMainWindow::onScaleChanged), this);
  // The fitting reads the window's real geometry, which needs its native
  // window; realizing does not show it.
  gtk_widget_realize(window_);

  webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
}

GtkMainWindow::~GtkMainWindow() {
  close();
  g_clear_object(&backgroundCss_);
}

void GtkMainWindow::close() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

Status GtkMainWindow::requireWindow() const {
  if (window_ == nullptr) return fail(windowGone());
  return {};
}

int GtkMainWindow::scale() const { return window_ == nullptr ? 1 : std::max(gtk_widget_get_scale_factor(window_), 1); }

GdkMonitor* GtkMainWindow::monitorOfWindow() const {
  if (window_ == nullptr) return nullptr;
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native == nullptr) return nullptr;
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), native);
}

std::optional<GdkRectangle> GtkMainWindow::frame() const {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native == nullptr) return std::nullopt;
  GdkRectangle rect{};
  gdk_window_get_frame_extents(native, &rect);
  return rect;
}

void GtkMainWindow::applySizeHints() {
  if (window_ == nullptr) return;
  GdkGeometry hints{};
  int mask = GDK_HINT_MIN_SIZE;
  const LogicalSize min = pageMin_.value_or(minFloor_);
  hints.min_width = static_cast<int>(std::ceil(min.width));
  hints.min_height = static_cast<int>(std::ceil(min.height));
  if (max_) {
    mask |= GDK_HINT_MAX_SIZE;
    hints.max_width = std::max(static_cast<int>(std::floor(max_->width)), hints.min_width);
    hints.max_height = std::max(static_cast<int>(std::floor(max_->height)), hints.min_height);
  }
  gtk_window_set_geometry_hints(gtkWindow(), nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// ShellWindow

Status GtkMainWindow::installSessionEndGuard() {
  if (auto alive = requireWindow(); !alive) return alive;
  std::vector<std::unique_ptr<SessionEndSource>> sources;
  sources.push_back(makeTerminationSignalSource(callbacks_.leave));
  sources.push_back(makeLogindShutdownSource());
  auto guard = std::make_unique<SessionEndGuard>(std::move(sources), callbacks_.leave);
  if (auto installed = guard->install(); !installed) return installed;
  guard_ = std::move(guard);
  return {};
}

Status GtkMainWindow::show() {
  if (auto alive = requireWindow(); !alive) return alive;
  gtk_widget_show(window_);
  return {};
}

Status GtkMainWindow::focus() {
  if (auto alive = requireWindow(); !alive) return alive;
  gtk_window_present(gtkWindow());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

// FittableWindow

std::optional<MonitorGeometry> GtkMainWindow::currentMonitor() {
  GdkMonitor* monitor = monitorOfWindow();
  if (monitor == nullptr) return std::nullopt;
  return geometryOf(monitor);
}

std::optional<MonitorGeometry> GtkMainWindow::primaryMonitor() {
  if (window_ == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
  if (monitor == nullptr) return std::nullopt;
  return geometryOf(monitor);
}

std::optional<WindowGeometry> GtkMainWindow::geometry() {
  const auto outer = frame();
  if (!outer) return std::nullopt;
  const int factor = scale();
  int width = 0, height = 0;
  gtk_window_get_size(gtkWindow(), &width, &height);
  return WindowGeometry{physical(width, height, factor), physical(outer->width, outer->height, factor),
                        {outer->x * factor, outer->y * factor}};
}

void GtkMainWindow::setMinSize(LogicalSize size) {
  minFloor_ = size;
  applySizeHints();
}

void GtkMainWindow::setMaxSize(PhysicalSize size) {
  const double factor = scale();
  max_ = LogicalSize{size.width / factor, size.height / factor};
  applySizeHints();
}

void GtkMainWindow::setInnerSize(PhysicalSize size) {
  if (window_ == nullptr) return;
  const int factor = scale();
  gtk_window_resize(gtkWindow(), std::max<int>(static_cast<int>(size.width) / factor, 1),
                    std::max<int>(static_cast<int>(size.height) / factor, 1));
}

void GtkMainWindow::setOuterPosition(PhysicalPosition position) {
  if (window_ == nullptr) return;
  const int factor = scale();
  gtk_window_move(gtkWindow(), position.x / factor, position.y / factor);
}

// WindowControl

std::uint64_t GtkMainWindow::listen(WindowEventKind kind, std::function<void(const WindowEvent&)> handler) {
  const std::uint64_t id = nextListener_++;
  listeners_.emplace(id, Listener{kind, std::move(handler)});
  return id;
}

void GtkMainWindow::unlisten(std::uint64_t id) { listeners_.erase(id); }

void GtkMainWindow::emit(const WindowEvent& event) {
  // A handler may unlisten itself or others.
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  for (const auto& [id, listener] : listeners_) {
    if (listener.kind == event.kind) handlers.push_back(listener.handler);
  }
  for (const auto& handler : handlers) handler(event);
}

Status GtkMainWindow::center() {
  if (auto alive = requireWindow(); !alive) return alive;
  GdkMonitor* monitor = monitorOfWindow();
  const auto outer = frame();
  if (monitor == nullptr || !outer) return fail(Error("the window is on no monitor"));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(gtkWindow(), area.x + std::max(area.width - outer->width, 0) / 2,
                  area.y + std::max(area.height - outer->height, 0) / 2);
  return {};
}

std::optional<MonitorInfo> GtkMainWindow::currentMonitorInfo() {
  GdkMonitor* monitor = monitorOfWindow();
  if (monitor == nullptr) return std::nullopt;
  const int factor = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle bounds{};
  gdk_monitor_get_geometry(monitor, &bounds);
  const char* model = gdk_monitor_get_model(monitor);
  MonitorInfo info;
  info.name = model != nullptr ? model : "";
  info.position = {bounds.x * factor, bounds.y * factor};
  info.size = physical(bounds.width, bounds.height, factor);
  info.workArea = geometryOf(monitor).workArea;
  info.scaleFactor = factor;
  return info;
}

Result<PhysicalSize> GtkMainWindow::innerSize() {
  if (auto alive = requireWindow(); !alive) return fail(alive.error());
  int width = 0, height = 0;
  gtk_window_get_size(gtkWindow(), &width, &height);
  return physical(width, height, scale());
}

Result<bool> GtkMainWindow::isMaximized() {
  if (auto alive = requireWindow(); !alive) return fail(alive.error());
  return static_cast<bool>(gtk_window_is_maximized(gtkWindow()));
}

Result<bool> GtkMainWindow::isMinimized() {
  if (auto alive = requireWindow(); !alive) return fail(alive.error());
  GdkWindow* native = gtk_widget_get_window(window_);
  return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkMainWindow::maximize() {
  if (auto alive = requireWindow(); !alive) return alive;
  gtk_window_maximize(gtkWindow());
  return {};
}

Status GtkMainWindow::unmaximize() {
  if (auto alive = requireWindow(); !alive) return alive;
  gtk_window_unmaximize(gtkWindow());
  return {};
}

Result<PhysicalPosition> GtkMainWindow::outerPosition() {
  const auto outer = frame();
  if (!outer) return fail(windowGone());
  const int factor = scale();
  return PhysicalPosition{outer->x * factor, outer->y * factor};
}

Result<PhysicalSize> GtkMainWindow::outerSize() {
  const auto outer = frame();
  if (!outer) return fail(windowGone());
  return physical(outer->width, outer->height, scale());
}

Result<double> GtkMainWindow::scaleFactor() {
  if (auto alive = requireWindow(); !alive) return fail(alive.error());
  return static_cast<double>(scale());
}

Status GtkMainWindow::setMaxSize(std::optional<WindowSize> size) {
  if (auto alive = requireWindow(); !alive) return alive;
  const double factor = scale();
  max_.reset();
  if (size) max_ = size->logical ? LogicalSize{size->width, size->height}
                                 : LogicalSize{size->width / factor, size->height / factor};
  applySizeHints();
  return {};
}

Status GtkMainWindow::setMinSize(std::optional<WindowSize> size) {
  if (auto alive = requireWindow(); !alive) return alive;
  const double factor = scale();
  pageMin_.reset();
  if (size) pageMin_ = size->logical ? LogicalSize{size->width, size->height}
                                     : LogicalSize{size->width / factor, size->height / factor};
  applySizeHints();
  return {};
}

Status GtkMainWindow::setPosition(WindowPosition position) {
  if (auto alive = requireWindow(); !alive) return alive;
  const int factor = scale();
  gtk_window_move(gtkWindow(), toLogical(position.x, position.logical, factor),
                  toLogical(position.y, position.logical, factor));
  return {};
}

Status GtkMainWindow::setSize(WindowSize size) {
  if (auto alive = requireWindow(); !alive) return alive;
  const int factor = scale();
  gtk_window_resize(gtkWindow(), std::max(toLogical(size.width, size.logical, factor), 1),
                    std::max(toLogical(size.height, size.logical, factor), 1));
  return {};
}

Status GtkMainWindow::setTheme(std::optional<WindowTheme> theme) {
  if (auto alive = requireWindow(); !alive) return alive;
  applyTheme(theme);
  if (callbacks_.themeChanged) callbacks_.themeChanged(theme);
  return {};
}

// The frame follows the theme, and the view's own background (what shows
// before the page's style sheet paints, and behind it) is the page's.
void GtkMainWindow::applyTheme(std::optional<WindowTheme> theme) {
  GtkSettings* settings = gtk_widget_get_settings(window_);
  if (theme) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == WindowTheme::Dark, nullptr);
  } else {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
  const BackgroundColor color = windowBackgroundFor(theme);
  const GdkRGBA rgba{color.red, color.green, color.blue, 1.0};
  webkit_web_view_set_background_color(view_, &rgba);
  paintWindowBackground(color);
}

// Until the web process has drawn its first frame the view draws nothing,
// and the window under it shows: in the toolkit's own light grey, that was a
// flash before every dark page.
void GtkMainWindow::paintWindowBackground(const BackgroundColor& color) {
  if (backgroundCss_ == nullptr) {
    backgroundCss_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(backgroundCss_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const auto channel = [](double value) { return std::to_string(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  const std::string css = "window { background-color: rgb(" + channel(color.red) + ", " + channel(color.green) + ", " +
                          channel(color.blue) + "); }";
  gtk_css_provider_load_from_data(backgroundCss_, css.c_str(), -1, nullptr);
}

// Signals

void GtkMainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  window->window_ = nullptr;
  // The native window is gone: the guard goes with it.
  if (window->guard_) window->guard_->remove();
  if (window->callbacks_.destroyed) window->callbacks_.destroyed();
}

gboolean GtkMainWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (window->listeners_.empty()) return FALSE;
  const auto position = window->outerPosition();
  const auto size = window->innerSize();
  if (position && window->lastPosition_ != *position) {
    window->lastPosition_ = *position;
    WindowEvent moved;
    moved.kind = WindowEventKind::Moved;
    moved.position = *position;
    window->emit(moved);
  }
  if (size && window->lastSize_ != *size) {
    window->lastSize_ = *size;
    WindowEvent resized;
    resized.kind = WindowEventKind::Resized;
    resized.size = *size;
    window->emit(resized);
  }
  return FALSE;
}

void GtkMainWindow::onScaleChanged(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  const auto size = window->innerSize();
  WindowEvent changed;
  changed.kind = WindowEventKind::ScaleChanged;
  changed.size = size ? *size : PhysicalSize{};
  changed.scaleFactor = window->scale();
  window->emit(changed);
}

void GtkMainWindow::onViewClose(WebKitWebView*, gpointer self) { static_cast<GtkMainWindow*>(self)->close(); }

gboolean GtkMainWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window; links to the world go through the
      // command that opens the user's browser.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && isNavigationAllowed(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Frames may show content pages; the window itself stays on the app.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
          (uri != nullptr && isAppPageUri(uri)))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

gboolean GtkMainWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  // A refused or failed load elsewhere leaves the page as it was, without
  // the view's error page.
  return uri == nullptr || !isAppPageUri(uri);
}

}  // namespace orvane::desktop
