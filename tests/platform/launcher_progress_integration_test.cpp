// The window's progress bar on the dock: a private session bus, started here,
// carries the LauncherEntry signals, and a second connection hears them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/child_process.h"
#include "platform/launcher_progress.h"
#include "support/temp_home.h"

namespace {
using corvak::ChildProcess;
using corvak::Command;
using corvak::LauncherEntryProgress;
using corvak::SpawnOptions;
using corvak::Stdio;
using corvak::WindowProgressState;

// Starts a private dbus-daemon, reads its address from a pipe and connects a listener to it, while
// the progress object under test is given the same address. Signals reach heard_ only while hear()
// iterates the fixture's own main context, so the callback runs on the test thread and heard_
// needs no lock. A last test uses an address where no bus listens and checks the log instead.
struct Heard {
  std::string path, uri;
  std::optional<double> progress;
  std::optional<bool> visible;
};

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
      GTEST_SKIP() << "dbus-daemon is missing (scripts/packages/host.txt)";
    SpawnOptions out;
    out.out = Stdio::Pipe;
    auto bus =
        ChildProcess::spawn(Command{"/usr/bin/dbus-daemon",
                                    {"--session", "--nofork", "--nopidfile", "--print-address=1"}},
                            out);
    ASSERT_TRUE(bus.has_value()) << bus.error();
    bus_.emplace(std::move(*bus));
    // End of file or a read error ends this loop as the newline does. A daemon that dies before
    // printing therefore leaves address_ empty, which the assertion below catches.
    char c;
    while (::read(bus_->stdout_fd(), &c, 1) == 1 && c != '\n') address_ += c;
    ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";

    context_ = g_main_context_new();
    // GDBus delivers a subscription's signals to the context that was the thread's default when
    // subscribing, so this push has to come before the subscribe call.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    listener_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(listener_, nullptr) << (error ? error->message : "");
    // The null sender and object path match every one, so the test can compare the path itself.
    // The callback gets a bare pointer to the fixture, so TearDown unsubscribes before the fixture
    // goes away.
    subscription_ = g_dbus_connection_signal_subscribe(
        listener_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PrivateBus::on_signal, this, nullptr);
    // A round trip: the bus has the match rule before anything is sent.
    GVariant* id = g_dbus_connection_call_sync(
        listener_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(id, nullptr) << (error ? error->message : "");
    g_variant_unref(id);
  }

  // Also runs after a skip or a failed assertion in SetUp, when some members were never set, hence
  // a check for each. The daemon does not end by itself, so it is killed before the wait.
  void TearDown() override {
    if (listener_) {
      g_dbus_connection_signal_unsubscribe(listener_, subscription_);
      g_object_unref(listener_);
    }
    if (context_) {
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    }
    if (bus_) {
      bus_->kill();
      (void)bus_->wait();
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                        const gchar*, GVariant* parameters, gpointer self) {
    Heard heard;
    heard.path = path;
    const gchar* uri = nullptr;
    GVariantIter* properties = nullptr;
    // The "&s" form lends a pointer into parameters, so the text is copied into heard; the
    // iterator is ours and is freed below.
    g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
    heard.uri = uri;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The loop call frees the previous value on each pass, so nothing is unreferenced here, and
    // leaving the loop early would leak one. A key that is not sent leaves its optional empty.
    while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
      if (std::string_view(key) == "progress") heard.progress = g_variant_get_double(value);
      if (std::string_view(key) == "progress-visible") heard.visible = g_variant_get_boolean(value);
    }
    g_variant_iter_free(properties);
    static_cast<PrivateBus*>(self)->heard_.push_back(heard);
  }

  // Runs the listener's loop until `count` signals came, for at most 10 s.
  void hear(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard_.size() < count && std::chrono::steady_clock::now() < end) {
      // FALSE keeps the iteration from blocking, so the deadline is looked at about every 2 ms.
      // Running out of time is not reported here: the caller checks how many signals came.
      if (!g_main_context_iteration(context_, FALSE)) usleep(2000);
    }
  }

  std::optional<ChildProcess> bus_;
  std::string address_;
  GMainContext* context_ = nullptr;
  GDBusConnection* listener_ = nullptr;
  guint subscription_ = 0;
  std::vector<Heard> heard_;
};

TEST_F(PrivateBus, PercentagesShowAsTheDockBarAndTheReleaseHidesIt) {
  LauncherEntryProgress window("corvak.desktop", address_);
  window.set_main_window_progress(WindowProgressState::Normal, 0);
  window.set_main_window_progress(WindowProgressState::Normal, 42);
  window.set_main_window_progress(WindowProgressState::Normal, 250);  // clamped
  window.set_main_window_progress(WindowProgressState::None, std::nullopt);
  hear(4);
  ASSERT_EQ(heard_.size(), 4u);
  for (const auto& h : heard_) {
    EXPECT_EQ(h.uri, "application://corvak.desktop");
    EXPECT_EQ(h.path, window.object_path());
  }
  EXPECT_EQ(heard_[0].progress, 0.0);
  // Percent become a fraction: 42 gives 0.42, and 250 is first cut to 100 and gives 1.0.
  EXPECT_EQ(heard_[1].progress, 0.42);
  EXPECT_EQ(heard_[2].progress, 1.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(heard_[i].visible, true) << i;
  // The release sends progress-visible as false and no progress key at all, which differs from a
  // progress of 0.
  EXPECT_FALSE(heard_[3].progress.has_value());
  EXPECT_EQ(heard_[3].visible, false);
}

using NoBus = corvak::testing::HomeTest;

TEST_F(NoBus, ProgressIsDroppedAndSaidOnceInTheLog) {
  // Connecting fails without any daemon, so this test also runs where dbus-daemon is missing.
  LauncherEntryProgress window("corvak.desktop", "unix:path=/nonexistent/corvak-bus");
  window.set_main_window_progress(WindowProgressState::Normal, 10);
  window.set_main_window_progress(WindowProgressState::None, std::nullopt);
  EXPECT_EQ(count_of(log_text(), "pencere ilerlemesi gösterilemiyor"), 1u) << log_text();
}

}  // namespace
