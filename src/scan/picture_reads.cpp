#include "scan/picture_reads.h"

#include <xxhash.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>

#include "kare/ffmpeg_runner.h"
#include "runtime/files.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kGreyBytes = std::size_t(kGreyReadSide) * kGreyReadSide;
constexpr std::size_t kOutputBytes = kGreyBytes + std::size_t(kGreyReadSide) * kHashReadHeight;

// Covers and sheets are far smaller; a larger file is read without keeping.
constexpr std::uintmax_t kLargestKeptPicture = 16 * 1024 * 1024;
// The passes read a picture a few times within moments; a few dozen covers
// the pictures of the files in flight.
constexpr std::size_t kKeptReads = 64;

// Which file and bytes a read was made of, by which ffmpeg: a read holds
// while the file holds the same bytes and the same program and runner make it.
struct ReadKey {
  std::string path;
  XXH128_hash_t digest{};
  std::uintmax_t size = 0;
  Command base;
  std::uint64_t runner_generation = 0;
  bool operator==(const ReadKey& o) const {
    return path == o.path && XXH128_isEqual(digest, o.digest) && size == o.size && base == o.base &&
           runner_generation == o.runner_generation;
  }
};

struct KeptRead {
  ReadKey key;
  GreyPictureRead read;
};

std::mutex g_kept_mutex;
std::deque<KeptRead> g_kept;  // the latest at the back

std::optional<ReadKey> key_of(const fs::path& picture, const Command& base) {
  std::error_code ec;
  const auto size = fs::file_size(picture, ec);
  if (ec || size > kLargestKeptPicture) return std::nullopt;
  const auto bytes = read_whole_file(picture);
  if (!bytes) return std::nullopt;
  return ReadKey{picture.string(), XXH3_128bits(bytes->data(), bytes->size()), bytes->size(), base,
                 kare::ffmpeg_runner_generation()};
}

std::optional<GreyPictureRead> kept_read(const ReadKey& key) {
  std::lock_guard lock(g_kept_mutex);
  for (const auto& k : g_kept)
    if (k.key == key) return k.read;
  return std::nullopt;
}

void keep_read(const ReadKey& key, const GreyPictureRead& read) {
  std::lock_guard lock(g_kept_mutex);
  std::erase_if(g_kept, [&](const KeptRead& k) { return k.key == key; });
  g_kept.push_back({key, read});
  if (g_kept.size() > kKeptReads) g_kept.pop_front();
}

}  // namespace

std::vector<std::string> grey_picture_read_args(const std::string& picture) {
  // "-frames:v 1": a picture's first frame is all there is to read.
  return {"-filter_complex_threads",
          "1",
          "-v",
          "quiet",
          "-i",
          picture,
          "-filter_complex",
          "split=2[g][h];[g]scale=128:128,format=gray[grey];"
          "[h]scale=9:8,format=gray,pad=128:8[hash];[grey][hash]vstack",
          "-frames:v",
          "1",
          "-f",
          "rawvideo",
          "pipe:1"};
}

std::optional<GreyPictureRead> split_grey_picture_output(std::string_view out) {
  if (out.size() < kOutputBytes) return std::nullopt;
  GreyPictureRead read;
  read.grey.assign(out.substr(0, kGreyBytes));
  for (std::size_t row = 0; row < std::size_t(kHashReadHeight); ++row)
    read.hash_pixels.append(out.substr(kGreyBytes + row * kGreyReadSide, kHashReadWidth));
  return read;
}

std::optional<GreyPictureRead> read_grey_picture(const fs::path& picture) {
  const Command base = ffmpeg_command();
  const auto key = key_of(picture, base);
  if (key) {
    if (auto kept = kept_read(*key)) return kept;
  }
  auto run = kare::run_ffmpeg_from(base, "kapak ölçüsü", grey_picture_read_args(picture.string()),
                                   kare::kPictureReadSeconds);
  if (!run || !run->success) return std::nullopt;
  auto read = split_grey_picture_output(run->out);
  // Kept only when the file still holds the bytes it held before the read.
  if (read && key && key_of(picture, base) == key) keep_read(*key, *read);
  return read;
}

}  // namespace corvak::scan
