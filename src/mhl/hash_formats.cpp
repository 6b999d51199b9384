/*
 * Computes a file's digests in several formats during one read and compares them with the recorded
 * texts. known_hashes splits an entry into the formats handled here and a mark for the rest;
 * hash_file_in_formats feeds each block to a FormatHasher, which keeps one running state per
 * format; all_known_match then compares the texts. The three steps rely on one order: formats,
 * recorded values and computed texts belong together by index. OpenSSL does the c4, md5 and sha1
 * digests, xxHash the others.
 */
#include "mhl/hash_formats.h"

#include <openssl/evp.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace corvak::mhl {

namespace {

// The position of a name is the numeric value of its HashFormat; both conversions below depend on
// that.
constexpr std::array<std::string_view, 6> kNames = {"c4", "md5", "sha1", "xxh128", "xxh3", "xxh64"};

std::string hex_of(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

struct EvpDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One running digest of one format.
struct Running {
  HashFormat format;
  // Stays null for the xxHash formats, which keep their state in the members below.
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> evp;
  XXH64_state_t xxh64;
  // Serves both the 64-bit and the 128-bit digest; format decides which functions may be used on
  // it, and reset, update and digest must agree.
  XXH3_state_t xxh3;
};

const EVP_MD* evp_kind(HashFormat format) {
  switch (format) {
    case HashFormat::C4:
      // A C4 id is a SHA-512 digest written in base 58, so only finish treats it differently.
      return EVP_sha512();
    case HashFormat::Md5:
      return EVP_md5();
    case HashFormat::Sha1:
      return EVP_sha1();
    default:
      // Tells the constructor that the format is one of xxHash's.
      return nullptr;
  }
}

}  // namespace

std::optional<HashFormat> hash_format_named(std::string_view element) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The comparison is exact, so "MD5" counts as unknown.
    if (kNames[i] == element) return static_cast<HashFormat>(i);
  }
  return std::nullopt;
}

std::string_view hash_format_name(HashFormat format) {
  return kNames[static_cast<std::size_t>(format)];
}

struct FormatHasher::State {
  std::vector<Running> running;
};

FormatHasher::FormatHasher(const std::vector<HashFormat>& formats)
    : state_(std::make_unique<State>()) {
  // Reserved up front, so adding a format does not move the large states already set up.
  state_->running.reserve(formats.size());
  for (const HashFormat format : formats) {
    Running& r = state_->running.emplace_back();
    r.format = format;
    if (const EVP_MD* kind = evp_kind(format)) {
      r.evp.reset(EVP_MD_CTX_new());
      if (r.evp) EVP_DigestInit_ex(r.evp.get(), kind, nullptr);
    } else if (format == HashFormat::Xxh64) {
      XXH64_reset(&r.xxh64, 0);
    } else {
      XXH3_INITSTATE(&r.xxh3);
      if (format == HashFormat::Xxh3)
        XXH3_64bits_reset(&r.xxh3);
      else
        XXH3_128bits_reset(&r.xxh3);
    }
  }
}

FormatHasher::FormatHasher(FormatHasher&&) noexcept = default;
FormatHasher& FormatHasher::operator=(FormatHasher&&) noexcept = default;
// Defaulted here because State is complete only in this file, and destroying it needs the full
// type.
FormatHasher::~FormatHasher() = default;

// The blocks must come in file order, but their sizes do not matter to the digest.
void FormatHasher::update(const void* data, std::size_t length) {
  for (Running& r : state_->running) {
    switch (r.format) {
      case HashFormat::C4:
      case HashFormat::Md5:
      case HashFormat::Sha1:
        if (r.evp) EVP_DigestUpdate(r.evp.get(), data, length);
        break;
      case HashFormat::Xxh64:
        XXH64_update(&r.xxh64, data, length);
        break;
      case HashFormat::Xxh3:
        XXH3_64bits_update(&r.xxh3, data, length);
        break;
      case HashFormat::Xxh128:
        XXH3_128bits_update(&r.xxh3, data, length);
        break;
    }
  }
}

// The texts come in the order of the formats given to the constructor, one for each, even for a
// failed one. To be called once, after the last update: it finalizes the OpenSSL contexts.
std::vector<std::string> FormatHasher::finish() {
  std::vector<std::string> out;
  out.reserve(state_->running.size());
  for (Running& r : state_->running) {
    switch (r.format) {
      case HashFormat::C4:
      case HashFormat::Md5:
      case HashFormat::Sha1: {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        // A context that could not be made or finished gives an empty text,
        // which matches no recorded hash.
        if (!r.evp || EVP_DigestFinal_ex(r.evp.get(), digest.data(), &length) != 1) {
          out.emplace_back();
          break;
        }
        if (r.format == HashFormat::C4) {
          std::array<unsigned char, 64> sha512{};
          std::copy_n(digest.begin(), sha512.size(), sha512.begin());
          out.push_back(c4_of_sha512(sha512));
        } else {
          out.push_back(hex_of(digest.data(), length));
        }
        break;
      }
      case HashFormat::Xxh64: {
        XXH64_canonical_t canonical;
        // The canonical form is big-endian, so the text is the same on each processor and reads
        // like the number printed in hexadecimal.
        XXH64_canonicalFromHash(&canonical, XXH64_digest(&r.xxh64));
        out.push_back(hex_of(canonical.digest, sizeof canonical.digest));
        break;
      }
      case HashFormat::Xxh3: {
        XXH64_canonical_t canonical;
        XXH64_canonicalFromHash(&canonical, XXH3_64bits_digest(&r.xxh3));
        out.push_back(hex_of(canonical.digest, sizeof canonical.digest));
        break;
      }
      case HashFormat::Xxh128: {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&r.xxh3));
        out.push_back(hex_of(canonical.digest, sizeof canonical.digest));
        break;
      }
    }
  }
  return out;
}

// The same reads as content_fingerprint's (which the copy checks share and
// which only yields an XXH64), feeding every format at once.
std::expected<std::vector<std::string>, scan::FingerprintFailure> hash_file_in_formats(
    const std::filesystem::path& path, const std::vector<HashFormat>& formats,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going) {
  FormatHasher hasher(formats);
  auto read = scan::read_whole_file(
      path, scan::CacheUse::Uncached,
      [&](const char* data, std::size_t size) { hasher.update(data, size); }, progress, keep_going);
  if (!read) return std::unexpected(std::move(read.error()));
  return hasher.finish();
}

bool recorded_hash_matches(HashFormat format, std::string_view computed,
                           std::string_view recorded) {
  // An empty computed text stands for a failed digest and must not match an empty recorded value.
  if (computed.empty() || computed.size() != recorded.size()) return false;
  // In base 58 a capital and a small letter are different digits, so case counts here, unlike in
  // the hexadecimal formats.
  if (format == HashFormat::C4) return computed == recorded;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    char c = recorded[i];
    // Only the recorded text is lowered, as hex_of writes small letters.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (c != computed[i]) return false;
  }
  return true;
}

KnownHashes known_hashes(const MhlEntry& entry) {
  KnownHashes out;
  for (const auto& recorded : entry.hashes) {
    if (const auto format = hash_format_named(recorded.format)) {
      out.formats.push_back(*format);
      out.values.push_back(recorded.value);
    } else {
      // Only the fact is kept; state_of uses it to withhold Saglam from a file that was not
      // checked in full.
      out.unknown = true;
    }
  }
  return out;
}

bool all_known_match(const KnownHashes& known, const std::vector<std::string>& computed) {
  // Also keeps the index below within computed. With no known formats and no digests the answer is
  // true, which is why check_file sets such entries aside beforehand.
  if (computed.size() != known.formats.size()) return false;
  for (std::size_t i = 0; i < known.formats.size(); ++i) {
    if (!recorded_hash_matches(known.formats[i], computed[i], known.values[i])) return false;
  }
  return true;
}

// The digest is taken by value because the division overwrites it. The result has 90 characters:
// "c4" and 88 digits, as 87 digits of base 58 cannot hold every 512-bit number.
std::string c4_of_sha512(std::array<unsigned char, 64> digest) {
  static constexpr std::string_view kAlphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Long division of the 512-bit big-endian number by 58, least significant digit first.
  std::string digits(88, '1');
  for (std::size_t pos = 0; pos < digits.size(); ++pos) {
    unsigned remainder = 0;
    bool nonzero = false;
    for (auto& byte : digest) {
      // The remainder is at most 57, so the value is at most 14847 and its quotient by 58 at most
      // 255, which fits the byte.
      const unsigned value = remainder * 256 + byte;
      byte = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
      nonzero = nonzero || byte != 0;
    }
    digits[digits.size() - 1 - pos] = kAlphabet[remainder];
    // Once the quotient is zero, the places left keep the '1' they were filled with, the zero
    // digit. A digest of value 59 leaves remainders 1 and 1, so the id ends in "22" after 86 ones.
    if (!nonzero) break;
  }
  return "c4" + digits;
}

}  // namespace corvak::mhl
