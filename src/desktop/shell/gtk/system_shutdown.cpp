#include "desktop/shell/gtk/system_shutdown.h"

#include <gio/gio.h>

#include <atomic>
#include <optional>

namespace orvane::desktop {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 1000;

guint subscribePrepareForShutdown(GDBusConnection* bus, GDBusSignalCallback callback, gpointer data) {
  return g_dbus_connection_signal_subscribe(bus, kLogindName, kManagerInterface, "PrepareForShutdown", kLogindPath,
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
}

// The system bus that g_bus_get reached; null when it was cancelled or there
// is none (nothing to follow then).
GDBusConnection* reachedBus(GAsyncResult* result) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) g_error_free(error);
  return bus;
}

// PrepareForShutdown's argument: true when the shutdown starts, false when it
// is called off.
std::optional<bool> shutdownStarting(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return std::nullopt;
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  return starting != FALSE;
}

class LogindShutdownSource final : public SessionEndSource {
 public:
  ~LogindShutdownSource() override { stop(); }

  Status start(std::function<void(SessionEndEvent)> deliver) override {
    deliver_ = std::move(deliver);
    cancellable_ = g_cancellable_new();
    // Connecting must not hold up the start: the bus answers later or never.
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &LogindShutdownSource::onBus, this);
    return {};
  }

  void stop() override {
    if (cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
      g_clear_object(&cancellable_);
    }
    if (bus_ != nullptr) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_clear_object(&bus_);
    }
  }

 private:
  static void onBus(GObject*, GAsyncResult* result, gpointer self) {
    GDBusConnection* bus = reachedBus(result);
    if (bus == nullptr) return;
    auto* source = static_cast<LogindShutdownSource*>(self);
    source->bus_ = bus;
    source->subscription_ = subscribePrepareForShutdown(bus, &LogindShutdownSource::onPrepareForShutdown, source);
  }

  static void onPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self) {
    const auto starting = shutdownStarting(parameters);
    if (!starting) return;
    static_cast<LogindShutdownSource*>(self)->deliver_(*starting ? SessionEndEvent::QueryEnd
                                                                 : SessionEndEvent::EndCancelled);
  }

  std::function<void(SessionEndEvent)> deliver_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace

std::unique_ptr<SessionEndSource> makeLogindShutdownSource() { return std::make_unique<LogindShutdownSource>(); }

namespace {

// PreparingForShutdown as logind last told it: read once when the bus is
// reached, then followed through PrepareForShutdown, so a launch reads an
// atomic instead of asking the bus each time. Lives for the whole process.
class ShutdownState {
 public:
  void watch() {
    if (started_.exchange(true)) return;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &ShutdownState::onBus, this);
  }

  bool preparing() const { return preparing_.load(std::memory_order_relaxed); }

 private:
  static void onBus(GObject*, GAsyncResult* result, gpointer self) {
    GDBusConnection* bus = reachedBus(result);
    if (bus == nullptr) return;
    // Kept for the life of the process: the last reference going would close
    // the connection and silence the signal.
    static_cast<ShutdownState*>(self)->bus_ = bus;
    subscribePrepareForShutdown(bus, &ShutdownState::onSignal, self);
    g_dbus_connection_call(bus, kLogindName, kLogindPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kManagerInterface, "PreparingForShutdown"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &ShutdownState::onProperty,
                           self);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer self) {
    const auto starting = shutdownStarting(parameters);
    if (!starting) return;
    auto* state = static_cast<ShutdownState*>(self);
    state->signalled_ = true;
    state->preparing_.store(*starting);
  }

  static void onProperty(GObject* bus, GAsyncResult* result, gpointer self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply == nullptr) return;
    auto* state = static_cast<ShutdownState*>(self);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A signal that came first is newer than this answer.
    if (!state->signalled_ && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      state->preparing_.store(g_variant_get_boolean(value) != FALSE);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  std::atomic<bool> started_{false};
  std::atomic<bool> preparing_{false};
  bool signalled_ = false;  // main loop only
  GDBusConnection* bus_ = nullptr;
};

ShutdownState& shutdownState() {
  static ShutdownState* const state = new ShutdownState();  // never destroyed: the bus may still call it
  return *state;
}

}  // namespace

void watchLogindShutdown() { shutdownState().watch(); }

bool logindPreparingForShutdown() { return shutdownState().preparing(); }

}  // namespace orvane::desktop
