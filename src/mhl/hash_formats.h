#pragma once
// The hash formats an ASC MHL v2.0 history may record a file in, computed
// together in one pass over the file, and compared with the text a manifest
// holds for each.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mhl/mhl.h"
#include "scan/content_fingerprint.h"

namespace corvak::mhl {

// In the order the schema lists them.
enum class HashFormat { C4, Md5, Sha1, Xxh128, Xxh3, Xxh64 };

// The manifest's element name ("md5", "xxh128", ...) as a format, or none
// for a name ASC MHL v2.0 does not define.
std::optional<HashFormat> hash_format_named(std::string_view element);
std::string_view hash_format_name(HashFormat format);

// Feeds the bytes of one file to every asked format at once.
class FormatHasher {
 public:
  explicit FormatHasher(const std::vector<HashFormat>& formats);
  FormatHasher(FormatHasher&&) noexcept;
  FormatHasher& operator=(FormatHasher&&) noexcept;
  ~FormatHasher();
  void update(const void* data, std::size_t length);
  // The text each format is written as in a manifest, in the order asked:
  // lower-case hexadecimal, and for c4 its 90-character id.
  std::vector<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole file in each format (uncached, 1 MiB reads, keep_going asked
// before each read, progress every 64 MiB), as FormatHasher::finish gives it.
std::expected<std::vector<std::string>, scan::FingerprintFailure> hash_file_in_formats(
    const std::filesystem::path& path, const std::vector<HashFormat>& formats,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going);

// Whether a computed hash equals the manifest's text: hexadecimal formats
// ignoring letter case, a c4 id exactly (base 58 tells the cases apart).
bool recorded_hash_matches(HashFormat format, std::string_view computed, std::string_view recorded);

// The formats of a history entry this code can check, with their recorded
// texts, in the entry's order.
struct KnownHashes {
  std::vector<HashFormat> formats;
  std::vector<std::string> values;
  bool unknown = false;  // the entry also holds a format no code here knows
  bool xxh64_only() const {
    return formats.size() == 1 && formats[0] == HashFormat::Xxh64 && !unknown;
  }
};
KnownHashes known_hashes(const MhlEntry& entry);

// Whether every known format of the entry matches the computed texts (in
// the order of `known.formats`).
bool all_known_match(const KnownHashes& known, const std::vector<std::string>& computed);

// "c4" and the 88 base-58 digits of a SHA-512 digest, zero digits first.
std::string c4_of_sha512(std::array<unsigned char, 64> digest);

}  // namespace corvak::mhl
