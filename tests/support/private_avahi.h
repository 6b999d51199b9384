/*
 * Writes configurations for a D-Bus system bus and an avahi-daemon, starts the bus, points this
 * process's DBUS_SYSTEM_BUS_ADDRESS at it and then starts the avahi-daemon. The order matters,
 * because the second daemon needs a bus that is already listening. A failure comes back as a text,
 * and whatever had started by then ends with the object.
 */
#pragma once
// A system bus and an avahi-daemon of the test's own, for tests that have
// entered a private network (support/private_network.h): the gateway
// program advertises only there (header-only).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace corvak::testing {

// Owns both daemons, so it must live as long as anything uses the bus.
class PrivateAvahi {
 public:
  // Empty when both run, else why not; files go into `dir`.
  std::string start(const std::filesystem::path& dir) {
    for (const char* p : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon"})
      if (::access(p, X_OK) != 0) return std::string(p) + " is not installed";
    // A Unix socket path is limited to about a hundred bytes, so `dir` must not be deeply nested.
    const auto bus_path = dir / "bus";
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << bus_path.string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
           "receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(dir / "avahi.conf")
        << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
           "[wide-area]\nenable-wide-area=no\n"
           "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    auto dbus = ChildProcess::spawn(
        Command{"/usr/bin/dbus-daemon",
                {"--config-file=" + (dir / "bus.conf").string(), "--nofork", "--nopidfile"}},
        {});
    if (!dbus) return dbus.error();
    // Stored at once, so that the destructor also ends the bus after a later early return.
    dbus_ = std::move(*dbus);
    // Waits up to 500 times 10 ms, five seconds, for the socket to appear.
    for (int i = 0; i < 500 && !std::filesystem::exists(bus_path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(bus_path)) return "the system bus did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_path.string()).c_str(), 1);
    // Comes after the address is set, since a child takes its environment at its start. Its stderr
    // is a pipe because the wait below reads the log from it.
    auto avahi = ChildProcess::spawn(Command{"/usr/sbin/avahi-daemon",
                                             {"-f", (dir / "avahi.conf").string(), "--no-drop-root",
                                              "--no-chroot", "--no-rlimits", "--no-proc-title"}},
                                     SpawnOptions{Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!avahi) return avahi.error();
    avahi_ = std::move(*avahi);
    if (!wait_for_line(avahi_->stderr_fd(), "Server startup complete", std::chrono::seconds(20)))
      return "avahi-daemon did not start";
    return {};
  }
  ~PrivateAvahi() {
    // The avahi-daemon goes first, while its bus still runs; the wait after each kill leaves no
    // zombie.
    for (auto* child : {&avahi_, &dbus_})
      if (*child) {
        (*child)->kill();
        (void)(*child)->wait();
      }
  }

  // Waits for a line of the stream that holds `needle`.
  static bool wait_for_line(int fd, const std::string& needle, std::chrono::seconds most) {
    // Collects everything read so far, since one read may end in the middle of the needle.
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + most;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      // Polling in 200 ms slices lets the loop check the deadline even when the stream stays
      // silent.
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // The stream has ended, as when the daemon exits early, so there is no point in waiting out
      // the time.
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::optional<ChildProcess> dbus_, avahi_;
};

}  // namespace corvak::testing
