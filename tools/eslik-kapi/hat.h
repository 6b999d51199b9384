#pragma once
// One relay line: the phone's connection (dis) copied byte for byte both ways
// to a plain TCP connection to the application on 127.0.0.1 (ic).
#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "tls.h"
#include "uc.h"

namespace corvak::tools::eslik_kapi {

struct HatSureleri {
  // After the application has closed its side, the phone gets this long.
  std::chrono::milliseconds cevap_sonrasi{30'000};
  // A LAN device may not hold a relay slot by stalling: the TLS handshake
  // must finish, and some byte must move, within these.
  std::chrono::milliseconds el_sikisma{10'000};
  std::chrono::milliseconds bosta{300'000};
};

class Hat {
 public:
  struct Baglam {
    EventLoop& loop;
    HatSureleri sureler;
    std::function<void(const std::string&)> not_;  // a note event
    std::function<void(Hat&)> kapandi;             // the line has closed
    std::function<void()> dogrulandi = {};         // the TLS handshake proved a phone's key
  };

  // dis_fd is the accepted, non-blocking phone socket; tls is null for the
  // pairing listener. The line owns the socket from here on.
  Hat(Baglam baglam, int dis_fd, std::shared_ptr<const TlsSunucu> tls, std::uint16_t ic_port,
      std::string etiket);
  ~Hat();
  Hat(const Hat&) = delete;
  Hat& operator=(const Hat&) = delete;

  void baslat();
  void kapat();
  bool kapandi_mi() const { return kapandi_; }
  // When a byte last moved either way (or the line started).
  Clock::time_point son_etkinlik() const { return son_etkinlik_; }

 private:
  enum class Evre { ElSikisma, Baglaniyor, Aktariyor };
  struct Yon {
    std::vector<char> tampon;
    std::size_t bas = 0, son = 0;
    bool kaynak_bitti = false;
    bool bitti = false;
    bool kaynagi_bekliyor = true;  // else waiting on the target
    std::uint32_t bekle = EPOLLIN;
  };

  void olay(int which, std::uint32_t revents);
  void el_sikis();
  void ice_baglan();
  void baglanti_bitti();
  void pompa();
  bool yon_pompala(Yon& yon, Uc& kaynak, Uc& hedef, bool cevapYonu);
  void yonBitti(bool cevapYonu);
  void dustu(const std::string& hata);
  void ilgileri_guncelle();
  void etkinlik();
  void bosta_denetle();

  Baglam b_;
  std::shared_ptr<const TlsSunucu> tls_;
  std::uint16_t ic_port_;
  std::string etiket_;
  Uc dis_, ic_;
  Evre evre_ = Evre::Baglaniyor;
  Yon istek_, cevap_;
  int biten_ = 0;
  bool kapandi_ = false;
  std::uint32_t el_sikisma_bekle_ = 0;
  EventLoop::Id dis_izi_ = 0, ic_izi_ = 0;
  EventLoop::Id el_sikisma_zamani_ = 0, bosta_zamani_ = 0, kesme_zamani_ = 0;
  Clock::time_point son_etkinlik_;
};

}  // namespace corvak::tools::eslik_kapi
