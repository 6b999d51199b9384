#include "scan/picture_reads.h"

#include <xxhash.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>

#include "kare/ffmpeg_runner.h"
#include "runtime/files.h"
#include "scan/parmak_izi.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kGreyBytes = std::size_t(kGraySide) * kGraySide;
constexpr std::size_t kOutputBytes = kGreyBytes + std::size_t(kGraySide) * kHashReadHeight;

// Covers and sheets are far smaller; a larger file is read without keeping.
constexpr std::uintmax_t kLargestKeptPicture = 16 * 1024 * 1024;
// The passes measure a library's new covers one after another and come back
// to them within moments; a measure is small, so many are kept.
constexpr std::size_t kKeptMeasures = 1024;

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

struct KeptMeasure {
  ReadKey key;
  PictureMeasure measure;
};

std::mutex g_kept_mutex;
std::deque<KeptMeasure> g_kept;  // the latest at the back

std::optional<ReadKey> key_of(const fs::path& picture, const Command& base) {
  std::error_code ec;
  const auto size = fs::file_size(picture, ec);
  if (ec || size > kLargestKeptPicture) return std::nullopt;
  const auto bytes = read_whole_file(picture);
  if (!bytes) return std::nullopt;
  return ReadKey{picture.string(), XXH3_128bits(bytes->data(), bytes->size()), bytes->size(), base,
                 kare::ffmpeg_runner_generation()};
}

std::optional<PictureMeasure> kept_measure(const ReadKey& key) {
  std::lock_guard lock(g_kept_mutex);
  for (auto k = g_kept.rbegin(); k != g_kept.rend(); ++k)
    if (k->key == key) return k->measure;
  return std::nullopt;
}

void keep_measure(const ReadKey& key, const PictureMeasure& measure) {
  std::lock_guard lock(g_kept_mutex);
  std::erase_if(g_kept, [&](const KeptMeasure& k) { return k.key == key; });
  g_kept.push_back({key, measure});
  if (g_kept.size() > kKeptMeasures) g_kept.pop_front();
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<GreyPictureRead> read_grey_picture_with(const Command& base,
                                                      const fs::path& picture) {
  auto run = kare::run_ffmpeg_from(base, "kapak ölçüsü", grey_picture_read_args(picture.string()),
                                   kare::kPictureReadSeconds);
  if (!run || !run->success) return std::nullopt;
  return split_grey_picture_output(run->out);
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
    read.hash_pixels.append(out.substr(kGreyBytes + row * kGraySide, kHashReadWidth));
  return read;
}

std::optional<GreyPictureRead> read_grey_picture(const fs::path& picture) {
  return read_grey_picture_with(ffmpeg_command(), picture);
}

std::optional<PictureMeasure> measure_grey_picture(const fs::path& picture) {
  const Command base = ffmpeg_command();
  const auto key = key_of(picture, base);
  if (key) {
    if (auto kept = kept_measure(*key)) return kept;
  }
  const auto read = read_grey_picture_with(base, picture);
  if (!read) return std::nullopt;
  const PictureMeasure measure{frame_quality_stats(bytes_of(read->grey), kGraySide, kGraySide),
                               dhash_of_pixels(bytes_of(read->hash_pixels))};
  // Kept only when the file still holds the bytes it held before the read.
  if (key && key_of(picture, base) == key) keep_measure(*key, measure);
  return measure;
}

}  // namespace corvak::scan
