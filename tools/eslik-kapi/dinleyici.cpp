/*
 * Opens a listening TCP socket on a port the kernel picks, advertises that port and hands each
 * accepted connection to the kabul callback. create builds the parts in the order they depend on
 * each other: socket, port, loop watch, advertisement. From then on the loop calls kabul_et for
 * incoming connections, and the advertiser calls ilan_durumu, which turns its events into JSON
 * messages. Both callbacks hold a raw pointer to the object, so the destructor takes them down
 * before closing the socket.
 */
#include "dinleyici.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol.h"

namespace corvak::tools::eslik_kapi {

namespace {

// Every interface, any free port: dual-stack IPv6 where the system has it.
std::expected<int, std::string> dinleme_soketi() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int off = 0;
    // With this off, the IPv6 socket takes IPv4 clients too, as mapped addresses.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    // The port was left at zero, so the kernel chooses a free one. If the bind fails, the IPv4
    // socket below is tried.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
  }
  fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string error = std::strerror(errno);
    close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// Asks the kernel which port it chose; 0 means it could not be read.
std::uint16_t yerel_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return 0;
}

}  // namespace

std::expected<std::unique_ptr<Dinleyici>, std::string> Dinleyici::create(Baglam baglam, Ayar ayar) {
  std::unique_ptr<Dinleyici> d(new Dinleyici(std::move(baglam), std::move(ayar)));
  auto fd = dinleme_soketi();
  if (!fd) return std::unexpected(fd.error());
  // From here the destructor closes the socket, so the early returns below need no cleanup of
  // their own.
  d->fd_ = *fd;
  if (listen(d->fd_, SOMAXCONN) != 0) return std::unexpected(std::string(std::strerror(errno)));
  d->port_ = yerel_port(d->fd_);
  Dinleyici* self = d.get();
  d->izi_ = d->b_.loop.add_watch(d->fd_, EPOLLIN, [self](std::uint32_t) { self->kabul_et(); });
  HizmetTanimi hizmet{d->ayar_.ad, d->ayar_.tur, d->port_, txtKaydi({{"mac", d->ayar_.mac}})};
  // Events may arrive before this call returns, while ilan_ is still empty; ilan_durumu uses only
  // ayar_, port_ and b_, which are already set.
  auto ilan = d->b_.ilanci.yayinla(std::move(hizmet),
                                   [self](const IlanOlayi& olay) { self->ilan_durumu(olay); });
  if (!ilan) return std::unexpected(ilan.error());
  d->ilan_ = std::move(*ilan);
  return d;
}

Dinleyici::~Dinleyici() {
  // Advertising ends first, so the port is no longer announced when it closes. The watch goes
  // before close, while the descriptor still names this socket in epoll.
  ilan_.reset();
  if (ara_zamani_ != 0) b_.loop.cancel_timer(ara_zamani_);
  if (izi_ != 0) b_.loop.remove_watch(izi_);
  if (fd_ >= 0) close(fd_);
}

void Dinleyici::kabul_et() {
  // Bounded per wake-up so one busy listener cannot starve the loop.
  for (int i = 0; i < 64; ++i) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // The callback takes over the descriptor; this class does not close it.
      b_.kabul(fd, ayar_);
      continue;
    }
    // These errors concern a single connection or an interrupted call, so the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: pending connections would wake us at once again.
      // Pause accepting briefly while the lines that hold them end.
      b_.loop.update_watch(izi_, 0);
      ara_zamani_ = b_.loop.add_timer(std::chrono::milliseconds(100), [this] {
        ara_zamani_ = 0;
        b_.loop.update_watch(izi_, EPOLLIN);
      });
    }
    // Reached when the queue is empty or on another error. The watch is level-triggered, so
    // connections still waiting, also after 64 rounds, wake the loop again.
    return;
  }
}

void Dinleyici::ilan_durumu(const IlanOlayi& olay) {
  const std::string& etiket = ayar_.etiket;
  switch (olay.tur) {
    case IlanOlayi::Tur::Hazir: {
      std::string m = etiket + " dinleyicisi hazır, kapı " + std::to_string(port_);
      // Only the "tanisma" listener announces itself with "hazir"; any other label sends a plain
      // "not".
      b_.gonder({{"olay", etiket == "tanisma" ? "hazir" : "not"}, {"m", m}});
      break;
    }
    case IlanOlayi::Tur::Bekliyor:
      b_.gonder({{"olay", "hata"},
                 {"m", olay.izin_yok ? "yerel_ag_izni"
                                     : etiket + " dinleyicisi bekliyor: " + olay.metin}});
      break;
    case IlanOlayi::Tur::Dustu:
      b_.gonder(
          {{"olay", "hata"},
           {"m", olay.izin_yok ? "yerel_ag_izni" : etiket + " dinleyicisi düştü: " + olay.metin}});
      break;
    case IlanOlayi::Tur::AdDegisti:
      b_.gonder({{"olay", "not"}, {"m", etiket + " hizmet adı çakıştı, yeni ad: " + olay.metin}});
      break;
  }
}

}  // namespace corvak::tools::eslik_kapi
