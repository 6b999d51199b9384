#pragma once
// A Secret Service of the test's own: a private session bus and an unlocked
// gnome-keyring on it, its files in a temporary folder. The bus address is
// put into the test process's environment, so the programs it starts (the
// driver, secret-tool) reach this keyring and no other (header-only).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace corvak::testing {

class PrivateKeyring {
 public:
  // Empty when it runs, else why it could not start.
  std::string start() {
    for (const char* p :
         {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
      if (::access(p, X_OK) != 0) return std::string(p) + " is not installed";
    auto bus =
        ChildProcess::spawn(Command{"/usr/bin/dbus-daemon",
                                    {"--session", "--nofork", "--nopidfile", "--print-address=1"}},
                            SpawnOptions{Stdio::Null, Stdio::Pipe, Stdio::Null, true});
    if (!bus) return bus.error();
    bus_ = std::move(*bus);
    address_ = read_line(bus_->stdout_fd());
    if (address_.empty()) return "the session bus printed no address";
    const std::string d = dir_.path().string();
    // The keyring reads its password on stdin; printing it from the shell
    // keeps it out of the command line.
    auto keyring = ChildProcess::spawn(
        Command{"/bin/sh",
                {"-c",
                 "printf deneme | env HOME='" + d + "' XDG_DATA_HOME='" + d +
                     "/data' XDG_RUNTIME_DIR='" + d + "' DBUS_SESSION_BUS_ADDRESS='" + address_ +
                     "' /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets"}},
        SpawnOptions{Stdio::Null, Stdio::Null, Stdio::Null, true});
    if (!keyring) return keyring.error();
    keyring_ = std::move(*keyring);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    for (int i = 0; i < 250; ++i) {
      if (command_output(
              "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null")
              .find("boolean true") != std::string::npos)
        return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "gnome-keyring did not take the secrets name";
  }
  ~PrivateKeyring() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (auto* child : {&keyring_, &bus_})
      if (*child) {
        (*child)->kill_group();
        (void)(*child)->wait();
        (*child)->reap_group_leftovers();
      }
  }
  // The folder holding the keyring's own (encrypted) files.
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    for (int waited = 0; waited < 200;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        ++waited;
        continue;
      }
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }
  TempDir dir_;
  std::optional<ChildProcess> bus_, keyring_;
  std::string address_;
};

}  // namespace corvak::testing
