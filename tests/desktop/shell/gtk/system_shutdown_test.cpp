// The launchers' shutdown check follows a login manager on a private bus
// that stands in for the system bus: its state read once, then every
// PrepareForShutdown it sends, without a bus call per check.

#include "desktop/shell/gtk/system_shutdown.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/scoped_env.h"

namespace orvane::desktop {
namespace {

constexpr const char* kManagerXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <property name="PreparingForShutdown" type="b" access="read"/>
    <signal name="PrepareForShutdown"><arg name="start" type="b"/></signal>
  </interface>
</node>)";

// Turns the default main loop until `done` holds or five seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      5, +[](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// A login manager that owns its name on the test bus and answers
// PreparingForShutdown with `preparing`.
class FakeLogind {
 public:
  FakeLogind(const char* address, bool preparing) : preparing_(preparing) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, &FakeLogind::property, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", info_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~FakeLogind() {
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  int reads() const { return reads_; }

  void prepareForShutdown(bool start) {
    preparing_ = start;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForShutdown", g_variant_new("(b)", start), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer self) {
    auto* logind = static_cast<FakeLogind*>(self);
    ++logind->reads_;
    return g_variant_new_boolean(logind->preparing_);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  bool preparing_;
  int reads_ = 0;
};

TEST(LogindShutdownTest, FollowsTheStateFirstReadThenEverySignal) {
  GTestDBus* testBus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(testBus);
  const char* address = g_test_dbus_get_bus_address(testBus);
  ASSERT_NE(address, nullptr) << "dbus-daemon did not start";
  const testing::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);
  {
    FakeLogind logind(address, true);
    EXPECT_FALSE(logindPreparingForShutdown()) << "no answer yet";
    watchLogindShutdown();
    EXPECT_TRUE(pumpUntil([] { return logindPreparingForShutdown(); })) << "the state first read";

    logind.prepareForShutdown(false);
    EXPECT_TRUE(pumpUntil([] { return !logindPreparingForShutdown(); })) << "called off";
    logind.prepareForShutdown(true);
    EXPECT_TRUE(pumpUntil([] { return logindPreparingForShutdown(); })) << "started again";

    // Every launch checks: the checks themselves never ask the bus.
    for (int i = 0; i < 100; ++i) (void)logindPreparingForShutdown();
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(logind.reads(), 1);
  }
  g_test_dbus_down(testBus);
  g_object_unref(testBus);
}

}  // namespace
}  // namespace orvane::desktop
