#pragma once
// Shared by the gateway's tests: a gateway on its own loop thread with a
// hand-driven clock and a scripted advertiser, loopback sockets, and child
// processes with piped standard streams.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_loop.h"
#include "ilanci.h"
#include "kapi.h"
#include "protocol.h"

namespace corvak::tools::eslik_kapi::test {

using namespace std::chrono_literals;

// Events in arrival order, readable from the test thread.
class OlayKaydi final : public OlayYazici {
 public:
  void gonder(const nlohmann::json& olay) override;
  // The first event at or after index `from` matching pred; waits up to timeout.
  std::optional<nlohmann::json> bekle(const std::function<bool(const nlohmann::json&)>& pred,
                                      std::chrono::milliseconds timeout = 5s, std::size_t from = 0);
  std::optional<nlohmann::json> bekle_m(const std::string& m_prefix,
                                        std::chrono::milliseconds timeout = 5s);
  std::vector<nlohmann::json> hepsi();
  std::size_t sayi();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> olaylar_;
};

// Simulates the daemon: every published service reports the scripted state
// a moment later (as Avahi does), and a test can push further states.
class SahteIlanci final : public Ilanci {
 public:
  explicit SahteIlanci(EventLoop& loop) : loop_(loop) {}
  std::expected<std::unique_ptr<Ilan>, std::string> yayinla(HizmetTanimi hizmet,
                                                            Dinleyici dinleyici) override;

  struct Kayit {
    HizmetTanimi hizmet;
    bool yayinda = true;
  };
  std::vector<Kayit> kayitlar();        // every service ever published, in order
  void ilk_durum(IlanOlayi olay);       // what new services report first (default: ready)
  void hepsine_bildir(IlanOlayi olay);  // loop thread: a state for every live service

 private:
  friend class SahteIlan;
  EventLoop& loop_;
  std::mutex mutex_;
  std::vector<Kayit> kayitlar_;
  IlanOlayi ilk_{IlanOlayi::Tur::Hazir, {}};
  std::vector<std::pair<std::size_t, std::shared_ptr<Dinleyici>>> canli_;
};

// A gateway on a loop thread; ManualClock lets tests jump over time-outs.
class Gecit {
 public:
  explicit Gecit(HatSureleri sureler = {}, std::size_t en_fazla_hat = Kapi::kEnFazlaHat);
  ~Gecit();
  void komut(const nlohmann::json& nesne);
  void ilerlet(std::chrono::milliseconds by);
  std::size_t hat_sayisi();
  // Waits until the number of live lines satisfies pred.
  bool hat_bekle(const std::function<bool(std::size_t)>& pred,
                 std::chrono::milliseconds timeout = 5s);
  template <class F>
  auto dongude(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    loop_.post([&task] { task(); });
    return result.get();
  }

  OlayKaydi olaylar;
  ManualClock saat;
  EventLoop loop_{saat};
  SahteIlanci ilanci{loop_};
  int cik_sayisi = 0;

 private:
  std::unique_ptr<Kapi> kapi_;
  std::thread thread_;
};

// "... kapı N" → N
std::uint16_t kapi_no(const nlohmann::json& olay);

// The application's side: a loopback listener whose connections each run
// handler, on a thread of their own or one after another on the accept
// thread (for floods: thread start-up under load would be what is measured).
class UygulamaSunucusu {
 public:
  enum class Isleme { AyriIsParcacigi, SiraIle };
  explicit UygulamaSunucusu(std::function<void(int fd)> handler,
                            Isleme isleme = Isleme::AyriIsParcacigi);
  ~UygulamaSunucusu();
  std::uint16_t port() const { return port_; }
  int kabul_sayisi() const { return accepted_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::function<void(int)> handler_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

int baglan(std::uint16_t port);  // blocking loopback TCP socket, or -1
bool hepsini_yaz(int fd, const std::string& data);
std::string sonuna_kadar_oku(int fd, std::chrono::milliseconds timeout = 5s);
// Reads exactly n bytes, or what came before EOF, error or timeout.
std::string tam_oku(int fd, std::size_t n, std::chrono::milliseconds timeout = 5s);
std::string rastgele_baytlar(std::size_t n, unsigned seed);
std::size_t acik_fd_sayisi();

// A child process with piped stdin, stdout and stderr.
class AltSurec {
 public:
  AltSurec(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  ~AltSurec();
  bool basladi() const { return pid_ > 0; }
  bool yaz(const std::string& data);
  void girdiyi_kapat();
  // One line of stdout (without "\n"), or nullopt at EOF or timeout.
  std::optional<std::string> satir(std::chrono::milliseconds timeout = 5s);
  std::string cikti_sonuna_kadar(std::chrono::milliseconds timeout = 10s);
  // Exit status, or -1 when it did not end within the timeout (then killed).
  int bekle(std::chrono::milliseconds timeout = 10s);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

std::string gecit_yolu();  // the built corvak-eslik-kapi

}  // namespace corvak::tools::eslik_kapi::test
