#include "desktop/shell/gtk/system_shutdown.h"

#include <gio/gio.h>

namespace orvane::desktop {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 1000;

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
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      // Cancelled (the source is gone) or no system bus: nothing to watch.
      g_error_free(error);
      return;
    }
    auto* source = static_cast<LogindShutdownSource*>(self);
    source->bus_ = bus;
    source->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kLogindName, kManagerInterface, "PrepareForShutdown", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &LogindShutdownSource::onPrepareForShutdown, source, nullptr);
  }

  static void onPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    auto* source = static_cast<LogindShutdownSource*>(self);
    source->deliver_(starting ? SessionEndEvent::QueryEnd : SessionEndEvent::EndCancelled);
  }

  std::function<void(SessionEndEvent)> deliver_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace

std::unique_ptr<SessionEndSource> makeLogindShutdownSource() { return std::make_unique<LogindShutdownSource>(); }

bool logindPreparingForShutdown() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kLogindName, kLogindPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kManagerInterface, "PreparingForShutdown"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool preparing = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return preparing;
}

}  // namespace orvane::desktop
