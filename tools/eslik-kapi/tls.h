#pragma once
// TLS 1.2 with pre-shared keys, the phone's side of the TLS listener:
// one key per paired phone, identity = the phone id, no certificate.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvak::tools::eslik_kapi {

// Key material is wiped when it is dropped and never written anywhere.
struct TelefonAnahtari {
  std::string id;
  std::array<std::uint8_t, 32> psk{};

  TelefonAnahtari() = default;
  TelefonAnahtari(std::string phone_id, const std::uint8_t* key);
  TelefonAnahtari(const TelefonAnahtari&) = default;
  TelefonAnahtari& operator=(const TelefonAnahtari&) = default;
  ~TelefonAnahtari();
};

class TlsSunucu {
 public:
  static std::expected<std::shared_ptr<TlsSunucu>, std::string> create(
      std::vector<TelefonAnahtari> keys);
  ~TlsSunucu();
  TlsSunucu(const TlsSunucu&) = delete;
  TlsSunucu& operator=(const TlsSunucu&) = delete;

  // A server-side connection on a non-blocking socket (the socket stays the caller's).
  std::expected<SSL*, std::string> baglanti(int fd) const;

  // The key of the first entry whose id equals the identity, or null.
  const TelefonAnahtari* bul(const char* identity) const;

 private:
  TlsSunucu() = default;
  SSL_CTX* ctx_ = nullptr;
  std::vector<TelefonAnahtari> keys_;
};

// The newest OpenSSL error as text (or fallback), and the queue cleared.
std::string openssl_hatasi(const std::string& fallback);

}  // namespace corvak::tools::eslik_kapi
