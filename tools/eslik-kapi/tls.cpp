/*
 * Sets up the OpenSSL side of the phone listener and finds the key that belongs to an identity.
 * create() binds a context to its TlsSunucu, and baglanti() makes an SSL object from it for a
 * socket. During the handshake OpenSSL calls psk_server_callback(), which gets back to the
 * TlsSunucu through the context's app data and asks bul(). The TlsSunucu must therefore outlive
 * the handshakes started from it; a Hat keeps it alive with a shared pointer.
 */
#include "tls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace corvak::tools::eslik_kapi {

TelefonAnahtari::TelefonAnahtari(std::string phone_id, const std::uint8_t* key)
    : id(std::move(phone_id)) {
  // Copies a fixed 32 bytes, so key must point to at least that many; Kapi checks the decoded
  // length first.
  std::memcpy(psk.data(), key, psk.size());
}

// A plain memset on a dying object may be optimized away; OPENSSL_cleanse is not.
TelefonAnahtari::~TelefonAnahtari() { OPENSSL_cleanse(psk.data(), psk.size()); }

std::string openssl_hatasi(const std::string& fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

namespace {

unsigned int psk_server_callback(SSL* ssl, const char* identity, unsigned char* psk,
                                 unsigned int max_len) {
  auto* server = static_cast<const TlsSunucu*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  // Returning 0 means no key was found, and the handshake fails.
  if (server == nullptr || identity == nullptr) return 0;
  const TelefonAnahtari* key = server->bul(identity);
  if (key == nullptr || max_len < key->psk.size()) return 0;
  std::memcpy(psk, key->psk.data(), key->psk.size());
  return static_cast<unsigned int>(key->psk.size());
}

}  // namespace

std::expected<std::shared_ptr<TlsSunucu>, std::string> TlsSunucu::create(
    std::vector<TelefonAnahtari> keys) {
  std::shared_ptr<TlsSunucu> server(new TlsSunucu());
  server->keys_ = std::move(keys);
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return std::unexpected(openssl_hatasi("TLS bağlamı kurulamadı"));
  server->ctx_ = ctx;
  // The phone speaks exactly this: TLS 1.2, one PSK suite, no certificate.
  // GCM suites need TLS 1.2, so the minimum changes nothing a peer can use.
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256") == 1;
  if (!ok) return std::unexpected(openssl_hatasi("TLS ayarları kurulamadı"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  // A write may succeed with part of the bytes taken, and a retry may pass another buffer address
  // as long as the contents are the same.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_app_data(ctx, server.get());
  SSL_CTX_set_psk_server_callback(ctx, psk_server_callback);
  return server;
}

TlsSunucu::~TlsSunucu() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::expected<SSL*, std::string> TlsSunucu::baglanti(int fd) const {
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return std::unexpected(openssl_hatasi("TLS bağlantısı kurulamadı"));
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return std::unexpected(openssl_hatasi("TLS bağlantısı kurulamadı"));
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

const TelefonAnahtari* TlsSunucu::bul(const char* identity) const {
  std::size_t length = std::strlen(identity);
  for (const auto& key : keys_) {
    // CRYPTO_memcmp reads length bytes from both sides, so the sizes must match first.
    if (key.id.size() == length && CRYPTO_memcmp(key.id.data(), identity, length) == 0) return &key;
  }
  return nullptr;
}

}  // namespace corvak::tools::eslik_kapi
