/*
 * Decides whether an update record and its downloaded file can be accepted. verify_update_record
 * runs first and returns the package whose size and digest verify_update_file then compares with
 * the file. The signature checks share one path: the build's key text becomes bytes, is tested as
 * an Ed25519 key and is handed to libsodium. The installer uses the same signature and digest
 * functions for the manifest inside the package.
 */
#include "app_services/update_verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "app/panic_hook.h"
#include "app_services/https_url.h"
#include "app_services/update_constants.h"
#include "app_services/versions.h"
#include "db/file_upsert.h"
#include "platform/path_queries.h"
#include "runtime/text.h"

namespace corvak::app_services {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "4f" becomes 4 * 16 + 15 = 79. Empty text gives an empty list, not a failure, so callers must
// check the length they need.
std::optional<std::vector<unsigned char>> hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return bytes;
}

// Upper-case digits pass as well, so a digest must be lower-cased before it is compared or signed.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (hex_value(c) < 0) return false;
  return true;
}

}  // namespace

std::string update_signed_message(std::string_view label, std::string_view version,
                                  const MacPaketi& package) {
  std::string message(label);
  // The zero bytes keep neighbouring fields apart: version "1.2" with size 34 and version "1.23"
  // with size 4 would otherwise give the same text. It is appended as a character because the
  // string literal "\0" would add nothing.
  message += '\0';
  message += db::trim_unicode_white(version);
  message += '\0';
  message += std::to_string(package.size);
  message += '\0';
  message += ascii_lower(package.sha256);
  return message;
}

std::optional<std::vector<unsigned char>> update_verification_key() {
  const std::string text = update_constants().public_key;
  return hex_bytes(trim_white(text));
}

std::expected<MacPaketi, std::string> verify_update_record(const GuncellemeBilgisi& record) {
  if (!record.mac) return std::unexpected("updates.error_no_package");
  const MacPaketi& package = *record.mac;
  // An equal version is refused as well as an older one.
  if (compare_versions(record.version, app::kAppVersion) <= 0)
    return std::unexpected("updates.error_not_newer");
  const UpdateConstants constants = update_constants();
  const auto host = https_url_host(package.url);
  // A build with no update host set refuses every package here.
  if (!host || constants.host.empty() || *host != ascii_lower(constants.host))
    return std::unexpected("updates.error_bad_package");
  if (package.size == 0 || !is_hex_digest(package.sha256))
    return std::unexpected("updates.error_bad_package");
  // Asked before the signature is looked at, so a build without a usable key reports that, not a
  // bad signature.
  if (!valid_update_key()) return std::unexpected("updates.error_unsigned");
  const auto signature = hex_bytes(package.signature);
  if (!signature || signature->size() != crypto_sign_BYTES)
    return std::unexpected("updates.error_bad_signature");
  if (!signed_with_update_key(update_signed_message(constants.label, record.version, package),
                              package.signature))
    return std::unexpected("updates.error_bad_signature");
  return package;
}

std::optional<std::vector<unsigned char>> valid_update_key() {
  // sodium_init gives 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::nullopt;
  auto key = update_verification_key();
  // The length is tested first because the point check reads a full key's worth of bytes from the
  // pointer.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES ||
      crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return std::nullopt;
  return key;
}

bool signed_with_update_key(std::string_view message, std::string_view signature_hex) {
  const auto key = valid_update_key();
  const auto signature = hex_bytes(signature_hex);
  // crypto_sign_verify_detached takes no signature length and reads 64 bytes, so a shorter
  // signature must be stopped here.
  if (!key || !signature || signature->size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature->data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key->data()) == 0;
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("updates.error_download");
  // Closes the descriptor on every return below, including the error ones.
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("updates.error_download");
  unsigned char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("updates.error_download");
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return std::unexpected("updates.error_download");
  // length is set to 32 for SHA-256, so only that part of the larger buffer is turned into 64 hex
  // digits.
  return hex_lower(std::as_bytes(std::span(digest, length)));
}

std::expected<void, std::string> verify_update_file(const std::filesystem::path& path,
                                                    const MacPaketi& package) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected("updates.error_download");
  // The size comparison is cheap and spares hashing a file that is cut short or too long.
  if (size != package.size) return std::unexpected("updates.error_bad_package");
  const auto digest = file_sha256(path);
  if (!digest) return std::unexpected(digest.error());
  // file_sha256 gives lower-case digits while the record may use upper case, so the record's side
  // is lowered.
  if (*digest != ascii_lower(package.sha256)) return std::unexpected("updates.error_bad_package");
  return {};
}

}  // namespace corvak::app_services
