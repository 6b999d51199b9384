#pragma once
// One end of a relay line: a non-blocking socket, with TLS on top for the
// phone side of the TLS listener. Owns the socket and the TLS state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

typedef struct ssl_st SSL;

namespace corvak::tools::eslik_kapi {

enum class IoDurum { Tamam, Bekle, Son, Hata };

struct IoSonuc {
  IoDurum durum;
  std::size_t n = 0;
  std::uint32_t bekle = 0;  // epoll events to wait for when durum is Bekle
  std::string hata;         // the system's text when durum is Hata

  static IoSonuc tamam(std::size_t n = 0) { return {IoDurum::Tamam, n, 0, {}}; }
  static IoSonuc bekle_(std::uint32_t events) { return {IoDurum::Bekle, 0, events, {}}; }
  static IoSonuc son_() { return {IoDurum::Son, 0, 0, {}}; }
  static IoSonuc hata_(std::string text) { return {IoDurum::Hata, 0, 0, std::move(text)}; }
};

class Uc {
 public:
  Uc() = default;
  Uc(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Uc() { kapat(); }
  Uc(const Uc&) = delete;
  Uc& operator=(const Uc&) = delete;
  Uc(Uc&& other) noexcept;
  Uc& operator=(Uc&& other) noexcept;

  int fd() const { return fd_; }
  void tls_ekle(SSL* ssl) { ssl_ = ssl; }  // takes ownership
  bool tls() const { return ssl_ != nullptr; }

  IoSonuc el_sikis();  // TLS handshake step; plain ends are done at once
  IoSonuc oku(char* buf, std::size_t size);
  IoSonuc yaz(const char* buf, std::size_t size);
  // Ends our sending direction while the other may still carry data:
  // a TCP half-close, or the TLS close_notify alert.
  void yazmayi_bitir();
  void kapat();

 private:
  IoSonuc ssl_sonucu(int ret, const char* fallback);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace corvak::tools::eslik_kapi
