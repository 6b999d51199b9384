#pragma once
// Moves the test process into network and mount namespaces of its own with
// only the loopback interface up and a private /run/avahi-daemon, so daemons
// a test starts there advertise nothing outside (header-only; needs root).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvak::testing {

// Empty when done, else why it cannot be done here.
inline std::string enter_private_network() {
  if (geteuid() != 0) return "needs root for its own network namespace";
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount private: ") + std::strerror(errno);
  // The daemon keeps its pid file and socket here; ours must not meet the host's.
  mkdir("/run/avahi-daemon", 0755);
  if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, nullptr) != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  if (!up) return std::string("loopback up: ") + std::strerror(errno);
  return {};
}

}  // namespace corvak::testing
