/*
 * Gives plain TCP and TLS sockets the same calls, with results as an IoSonuc: done, wait for an
 * epoll event, end or error. The TLS reads, writes and handshakes clear OpenSSL's error queue and
 * errno first, so ssl_sonucu() does not blame this connection for an earlier one's error. kapat()
 * releases both the SSL object and the descriptor, and a moved-from Uc holds neither.
 */
#include "uc.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tls.h"

namespace corvak::tools::eslik_kapi {

Uc::Uc(Uc&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ssl_(std::exchange(other.ssl_, nullptr)) {}

Uc& Uc::operator=(Uc&& other) noexcept {
  if (this != &other) {
    // Releases what this object held; the next two lines would otherwise overwrite and leak it.
    kapat();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
  }
  return *this;
}

void Uc::kapat() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

IoSonuc Uc::ssl_sonucu(int ret, const char* fallback) {
  // Taken first, since the OpenSSL calls below may change errno.
  int saved_errno = errno;
  switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ:
      return IoSonuc::bekle_(EPOLLIN);
    case SSL_ERROR_WANT_WRITE:
      return IoSonuc::bekle_(EPOLLOUT);
    // The peer's close_notify is a proper end. A TCP end without it comes out as an error, so a
    // cut stream does not pass for a complete one.
    case SSL_ERROR_ZERO_RETURN:
      return IoSonuc::son_();
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_last_error() == 0 && saved_errno != 0)
        return IoSonuc::hata_(std::strerror(saved_errno));
      return IoSonuc::hata_(openssl_hatasi(fallback));
    default:
      return IoSonuc::hata_(openssl_hatasi(fallback));
  }
}

IoSonuc Uc::el_sikis() {
  if (ssl_ == nullptr) return IoSonuc::tamam();
  ERR_clear_error();
  errno = 0;
  int ret = SSL_do_handshake(ssl_);
  if (ret == 1) return IoSonuc::tamam();
  return ssl_sonucu(ret, "TLS el sıkışması başarısız");
}

IoSonuc Uc::oku(char* buf, std::size_t size) {
  if (ssl_ != nullptr) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, buf, size, &got) == 1) return IoSonuc::tamam(got);
    return ssl_sonucu(0, "TLS okuma hatası");
  }
  for (;;) {
    ssize_t n = recv(fd_, buf, size, 0);
    if (n > 0) return IoSonuc::tamam(static_cast<std::size_t>(n));
    if (n == 0) return IoSonuc::son_();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoSonuc::bekle_(EPOLLIN);
    return IoSonuc::hata_(std::strerror(errno));
  }
}

IoSonuc Uc::yaz(const char* buf, std::size_t size) {
  if (ssl_ != nullptr) {
    ERR_clear_error();
    errno = 0;
    std::size_t put = 0;
    if (SSL_write_ex(ssl_, buf, size, &put) == 1) return IoSonuc::tamam(put);
    return ssl_sonucu(0, "TLS yazma hatası");
  }
  for (;;) {
    // A closed peer gives EPIPE here instead of a signal. Writes inside OpenSSL do not get this
    // flag and rely on main() ignoring SIGPIPE.
    ssize_t n = send(fd_, buf, size, MSG_NOSIGNAL);
    if (n >= 0) return IoSonuc::tamam(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoSonuc::bekle_(EPOLLOUT);
    return IoSonuc::hata_(std::strerror(errno));
  }
}

void Uc::yazmayi_bitir() {
  // A failure here is ignored: the direction counts as ended either way.
  if (ssl_ != nullptr) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    return;
  }
  // Ends the sending half; data from the peer can still be read.
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

}  // namespace corvak::tools::eslik_kapi
