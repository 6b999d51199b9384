/*
 * Supplies the byte-level helpers of the companion link on top of OpenSSL and getentropy. They
 * keep no state between calls, and the ones that report failure do so in their return value. The
 * larger ones build on the smaller: the TLS keys come from hmac_parts, and a file's digest leaves
 * through hex_encode.
 */
#include "eslik/src/yardimci.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <chrono>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "eslik/src/arayuz.h"
#include "runtime/try.h"

namespace corvak::eslik {

std::string ApiError::text() const {
  return code + " (" + std::to_string(status) + "): " + message;
}

ApiError internal_error(std::string message) { return {std::move(message), "ic_hata", 500}; }
ApiError bad_request(std::string message) { return {std::move(message), "bicim", 400}; }

std::string hex_encode(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half goes first: 0xa7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Takes digits of either case. An odd length or one wrong character refuses the whole text, while
// empty text gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "7f", hi is 7 and lo is 15, so the byte is 7 * 16 + 15 = 127.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::expected<void, std::string> random_fill(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t at = 0; at < out.size(); at += 256) {
    // A span of 600 bytes is filled by calls for 256, 256 and 88. After a failure the earlier
    // pieces are already overwritten, so `out` must not be used.
    std::size_t n = std::min<std::size_t>(256, out.size() - at);
    if (getentropy(out.data() + at, n) != 0) return std::unexpected(std::string(kNoRandom));
  }
  return {};
}

std::expected<std::array<std::uint8_t, 16>, std::string> random_bytes16() {
  std::array<std::uint8_t, 16> out{};
  CORVAK_TRY(random_fill(out));
  return out;
}

std::uint64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A system clock set before 1970 gives a negative count, which the cast alone would turn into a
  // huge time.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Key32 hmac_parts(Bytes key, std::initializer_list<Bytes> parts) {
  std::vector<std::uint8_t> message;
  // The joins leave no mark: "ab" + "c" and "a" + "bc" give the same result, so callers must keep
  // the split unambiguous themselves.
  for (Bytes part : parts) message.insert(message.end(), part.begin(), part.end());
  Key32 out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
       out.data(), &len);
  // The joined copy may contain secrets; OPENSSL_cleanse is not optimised away as a plain memset
  // before the release could be.
  OPENSSL_cleanse(message.data(), message.size());
  return out;
}

Key32 sha256(Bytes bytes) {
  Key32 out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

bool same_bytes(Bytes a, Bytes b) {
  // Lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

std::vector<PhoneKeyEntry> derive_tls_psk(PhoneRegistry& registry) {
  std::vector<PhoneKeyEntry> out;
  for (auto& phone : registry.list_phones()) {
    out.push_back({phone.id, hmac_parts(phone.anahtar, {as_bytes(kTlsPskLabel)})});
    // Must follow the HMAC, which still needs the key; afterwards this entry holds zeros.
    wipe(phone.anahtar);
  }
  return out;
}

std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The context frees itself on every return, but the descriptor does not: each path out from here
  // on closes it by hand.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(std::string("SHA-256 başlatılamadı"));
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal that arrived before any data is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close, which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    if (n == 0) break;
    // Only the n bytes just read count, since a short read leaves older data behind them in the
    // buffer.
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  Key32 digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return hex_encode(digest);
}

}  // namespace corvak::eslik
