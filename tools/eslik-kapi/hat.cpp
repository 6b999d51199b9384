/*
 * Relays one phone connection to the application's loopback port, driven by epoll events and
 * timers. baslat() begins with the TLS handshake when a TLS server was given and otherwise
 * connects inward at once; evre_ then decides what an event means. While relaying, pompa() runs
 * both directions until they would block, and ilgileri_guncelle() turns what they wait for into
 * epoll interest. Failures pass through dustu(), which writes a note, and end in kapat() like a
 * normal finish.
 */
#include "hat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvak::tools::eslik_kapi {

namespace {
constexpr std::size_t kEnFazlaOkuma = 262144;
constexpr int kDis = 0;
constexpr int kIc = 1;
}  // namespace

Hat::Hat(Baglam baglam, int dis_fd, std::shared_ptr<const TlsSunucu> tls, std::uint16_t ic_port,
         std::string etiket)
    : b_(std::move(baglam)),
      tls_(std::move(tls)),
      ic_port_(ic_port),
      etiket_(std::move(etiket)),
      dis_(dis_fd, nullptr) {}

// Destroyed by its owner: nobody is told, the owner is already letting go.
Hat::~Hat() {
  b_.kapandi = nullptr;
  kapat();
}

void Hat::baslat() {
  son_etkinlik_ = b_.loop.clock().now();
  bosta_zamani_ = b_.loop.add_timer(b_.sureler.bosta, [this] { bosta_denetle(); });
  if (tls_) {
    auto ssl = tls_->baglanti(dis_.fd());
    if (!ssl) {
      dustu(ssl.error());
      return;
    }
    dis_.tls_ekle(*ssl);
    evre_ = Evre::ElSikisma;
    el_sikisma_zamani_ = b_.loop.add_timer(b_.sureler.el_sikisma, [this] {
      // The timer has fired, so its id is dropped before dustu() leads to kapat(), which would
      // cancel it again.
      el_sikisma_zamani_ = 0;
      dustu(std::strerror(ETIMEDOUT));
    });
    dis_izi_ = b_.loop.add_watch(dis_.fd(), EPOLLIN, [this](std::uint32_t ev) { olay(kDis, ev); });
    el_sikis();
    return;
  }
  dis_izi_ = b_.loop.add_watch(dis_.fd(), 0, [this](std::uint32_t ev) { olay(kDis, ev); });
  ice_baglan();
}

void Hat::olay(int which, std::uint32_t revents) {
  if (kapandi_) return;
  if (evre_ == Evre::ElSikisma) {
    el_sikis();
    return;
  }
  if (evre_ == Evre::Baglaniyor) {
    if (which == kIc) baglanti_bitti();
    return;
  }
  (void)revents;
  // The events themselves do not matter: a TLS read may wait for writability, and one side's event
  // can unblock both directions.
  pompa();
}

void Hat::el_sikis() {
  IoSonuc r = dis_.el_sikis();
  if (r.durum == IoDurum::Bekle) {
    b_.loop.update_watch(dis_izi_, r.bekle);
    return;
  }
  if (r.durum != IoDurum::Tamam) {
    dustu(r.hata.empty() ? std::string("TLS el sıkışması başarısız") : r.hata);
    return;
  }
  b_.loop.cancel_timer(el_sikisma_zamani_);
  el_sikisma_zamani_ = 0;
  etkinlik();
  if (b_.dogrulandi) b_.dogrulandi();
  // Only an authenticated phone reaches the application's listener.
  b_.loop.update_watch(dis_izi_, 0);
  ice_baglan();
}

void Hat::ice_baglan() {
  evre_ = Evre::Baglaniyor;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    dustu(std::strerror(errno));
    return;
  }
  // ic_ takes the descriptor before connect(), so a failure there closes it through dustu() and
  // kapat().
  ic_ = Uc(fd, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ic_port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && errno != EINPROGRESS) {
    dustu(std::strerror(errno));
    return;
  }
  ic_izi_ = b_.loop.add_watch(fd, EPOLLOUT, [this](std::uint32_t ev) { olay(kIc, ev); });
}

void Hat::baglanti_bitti() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(ic_.fd(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
  if (err == EINPROGRESS) return;
  if (err != 0) {
    dustu(std::strerror(err));
    return;
  }
  evre_ = Evre::Aktariyor;
  etkinlik();
  // Pumped without waiting for an event: bytes that arrived with the handshake may already sit
  // inside the TLS object, where epoll cannot see them.
  pompa();
}

void Hat::pompa() {
  if (!yon_pompala(istek_, dis_, ic_, false)) return;
  if (!yon_pompala(cevap_, ic_, dis_, true)) return;
  ilgileri_guncelle();
}

// Copies one direction until it would block. At most one buffer of bytes is
// held per direction: the next read waits until the target took the last.
// Gives false when the line closed on the way.
bool Hat::yon_pompala(Yon& yon, Uc& kaynak, Uc& hedef, bool cevapYonu) {
  while (!kapandi_ && !yon.bitti) {
    // New data or the end of the source is looked for once the buffer is empty, so the end follows
    // the last byte. With 1000 bytes read and 400 taken, bas is 400 and the next write offers 600.
    if (yon.bas == yon.son) {
      if (yon.kaynak_bitti) {
        hedef.yazmayi_bitir();
        yon.bitti = true;
        yonBitti(cevapYonu);
        break;
      }
      // Allocated on first use: a line stalled before its first byte costs nothing.
      if (yon.tampon.empty()) yon.tampon.resize(kEnFazlaOkuma);
      IoSonuc r = kaynak.oku(yon.tampon.data(), yon.tampon.size());
      switch (r.durum) {
        case IoDurum::Tamam:
          yon.bas = 0;
          yon.son = r.n;
          etkinlik();
          break;
        case IoDurum::Son:
          yon.kaynak_bitti = true;
          break;
        case IoDurum::Bekle:
          yon.kaynagi_bekliyor = true;
          yon.bekle = r.bekle;
          return true;
        case IoDurum::Hata:
          dustu(r.hata);
          return false;
      }
      continue;
    }
    IoSonuc w = hedef.yaz(yon.tampon.data() + yon.bas, yon.son - yon.bas);
    switch (w.durum) {
      case IoDurum::Tamam:
        yon.bas += w.n;
        etkinlik();
        break;
      case IoDurum::Bekle:
        yon.kaynagi_bekliyor = false;
        yon.bekle = w.bekle;
        return true;
      case IoDurum::Son:
      case IoDurum::Hata:
        dustu(w.hata);
        return false;
    }
  }
  return !kapandi_;
}

void Hat::yonBitti(bool cevapYonu) {
  ++biten_;
  if (biten_ >= 2) {
    kapat();
    return;
  }
  // Once the reply has ended, the phone has a limited time to close its side. When the request
  // ends first, the reply goes on under the idle check alone.
  if (cevapYonu) {
    kesme_zamani_ = b_.loop.add_timer(b_.sureler.cevap_sonrasi, [this] {
      kesme_zamani_ = 0;
      kapat();
    });
  }
}

void Hat::ilgileri_guncelle() {
  std::uint32_t dis = 0, ic = 0;
  // A direction waits at its source or at its target. If the request is stuck writing and the
  // reply has nothing to read, ic gets EPOLLOUT and EPOLLIN while dis gets 0, so the phone is not
  // read until the application takes its bytes.
  if (!istek_.bitti) (istek_.kaynagi_bekliyor ? dis : ic) |= istek_.bekle;
  if (!cevap_.bitti) (cevap_.kaynagi_bekliyor ? ic : dis) |= cevap_.bekle;
  b_.loop.update_watch(dis_izi_, dis);
  b_.loop.update_watch(ic_izi_, ic);
}

void Hat::dustu(const std::string& hata) {
  if (kapandi_) return;
  b_.not_(etiket_ + " bağlantısı düştü: " + hata);
  kapat();
}

void Hat::etkinlik() { son_etkinlik_ = b_.loop.clock().now(); }

// Traffic does not move the timer; the check rearms for what is left. With a limit of 300 s and
// the last byte at 100 s, the check at 300 s finds 200 s idle and waits 100 s more. Rounding up
// avoids waking a fraction too early.
void Hat::bosta_denetle() {
  bosta_zamani_ = 0;
  auto bosta = b_.loop.clock().now() - son_etkinlik_;
  if (bosta >= b_.sureler.bosta) {
    dustu(std::strerror(ETIMEDOUT));
    return;
  }
  bosta_zamani_ =
      b_.loop.add_timer(std::chrono::ceil<std::chrono::milliseconds>(b_.sureler.bosta - bosta),
                        [this] { bosta_denetle(); });
}

void Hat::kapat() {
  if (kapandi_) return;
  kapandi_ = true;
  for (EventLoop::Id* timer : {&el_sikisma_zamani_, &bosta_zamani_, &kesme_zamani_}) {
    if (*timer != 0) b_.loop.cancel_timer(*timer);
    *timer = 0;
  }
  // Watches go before the descriptors close, because a closed number can be reused by another
  // connection.
  if (dis_izi_ != 0) b_.loop.remove_watch(dis_izi_);
  if (ic_izi_ != 0) b_.loop.remove_watch(ic_izi_);
  dis_izi_ = ic_izi_ = 0;
  dis_.kapat();
  ic_.kapat();
  if (b_.kapandi) b_.kapandi(*this);
}

}  // namespace corvak::tools::eslik_kapi
