/*
 * Finds the frames of a clip that show text, from up to three sources tried in turn: a left-over
 * detection cache, a dense scan, then extracted frames sent to the text reader in batches.
 * Whichever succeeds, the caller gets one DenseTextScan. A stop during the scan ends the search,
 * while another scan failure falls through to the extracted frames. The stop test built here is
 * what a round passes in, so long work can end between steps.
 */
#include "ocr/text_pass.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "kare/frames.h"
#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "ocr/text_reader.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"
#include "yogun/key_frames.h"

namespace corvak::ocr {

using yogun::DenseScanResult;
using yogun::DenseTextScan;
using yogun::DetectionCache;
using yogun::StopTest;
using yogun::TextBoxFrame;
using yogun::TimeRanges;

namespace {

namespace fs = std::filesystem;

// Times handled per extraction; the stop test runs before each batch, and a batch's frames are
// discarded before the next is extracted. 300 times make batches of 120, 120 and 60.
constexpr std::size_t kExtractBatch = 120;

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The whole text must be one number. from_chars accepts no leading plus, so one is dropped first;
// "12x", an empty text and an overflowing value give none.
std::optional<std::int64_t> read_int(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The detection cache when it was made for exactly these frame times.
std::optional<DenseScanResult> usable_cache(const DetectionCache& cache,
                                            const std::vector<double>& times) {
  // Compares the count and the first and last times, not each time between. The empty test must
  // stay ahead of front() and back().
  if (cache.surum != 1 || times.empty() || cache.istenen != times.size() ||
      std::abs(cache.ilk - times.front()) >= 1e-6 || std::abs(cache.son - times.back()) >= 1e-6)
    return std::nullopt;
  // A row with neither boxes nor an error says nothing about text, so a single one rejects the
  // whole cache.
  for (const auto& k : cache.kareler)
    if (!k.kutular && !k.hata) return std::nullopt;
  DenseScanResult result;
  result.rows = cache.kareler;
  result.missed = cache.eksik;
  result.requested = times.size();
  return result;
}

// Frames with a usable reply are kept under their actual time; those without go to `unread` under
// the requested time, joined by the times the extractor did not deliver. Only the first batch can
// end in NoResult: later losses just lengthen `unread`.
std::expected<DenseTextScan, TextPassEnd> read_extracted_frames(const fs::path& video,
                                                                const fs::path& work,
                                                                const std::vector<double>& times,
                                                                const StopTest& stop) {
  DenseTextScan answer;
  answer.requested = times.size();
  for (std::size_t from = 0; from < times.size(); from += kExtractBatch) {
    const bool first = from == 0;
    if (stop && stop()) return std::unexpected(TextPassEnd::Stopped);
    kare::FrameRequest request;
    request.clip = video;
    request.base = work;
    request.times.assign(
        times.begin() + static_cast<std::ptrdiff_t>(from),
        times.begin() + static_cast<std::ptrdiff_t>(std::min(times.size(), from + kExtractBatch)));
    request.longest_side = 512;
    request.tolerance = 0.4;
    request.label = "ocr-tarama";
    kare::FrameSet set = kare::extract_frames_atlas(request);
    if (first && set.frames.empty()) {
      kare::discard_frame_files(set);
      return std::unexpected(TextPassEnd::NoResult);
    }
    std::vector<std::string> requests;
    for (const auto& f : set.frames) requests.push_back("tespit:" + utf8_lossy(f.path.string()));
    auto replies = ocr::read_with_text_reader(requests);
    std::vector<TextBoxFrame> found;
    std::vector<double> unread;
    if (replies) {
      // Replies come one per request in the same order, so index i pairs frame and reply. An empty
      // box list still counts as read: the frame was looked at and shows no text.
      for (std::size_t i = 0; i < set.frames.size(); ++i) {
        const auto& reply = (*replies)[i];
        if (!reply || reply->hata || !reply->kutular) {
          unread.push_back(set.frames[i].requested);
          continue;
        }
        found.push_back({reply->dhash ? yogun::parse_dhash(*reply->dhash) : std::nullopt,
                         *reply->kutular, set.frames[i].actual, reply->netlik.value_or(0)});
      }
    }
    // Copied out before the set is discarded. Discarding comes ahead of the check on `replies`, so
    // the files go even when the reader failed.
    const std::vector<double> undelivered = set.missing;
    kare::discard_frame_files(set);
    if (!replies) return std::unexpected(TextPassEnd::Stopped);
    if (first && found.empty() && !unread.empty()) return std::unexpected(TextPassEnd::NoResult);
    answer.frames.insert(answer.frames.end(), found.begin(), found.end());
    answer.unread.insert(answer.unread.end(), undelivered.begin(), undelivered.end());
    answer.unread.insert(answer.unread.end(), unread.begin(), unread.end());
  }
  return answer;
}

}  // namespace

// For "9500-14500, 7-3,x" the first piece gives {9500, 14500}, the second is dropped because 3 < 7
// and the third has no dash. Spaces around a piece are trimmed, but one beside the dash makes the
// number unreadable. Equal ends are kept.
std::vector<std::pair<std::int64_t, std::int64_t>> parse_missing_ranges(std::string_view text) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_white(text.substr(0, comma));
    const auto dash = piece.find('-');
    if (dash != std::string_view::npos) {
      const auto start = read_int(piece.substr(0, dash));
      const auto end = read_int(piece.substr(dash + 1));
      if (start && end && *end >= *start) ranges.emplace_back(*start, *end);
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop for
    // ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ranges;
}

// The test holds `state` by reference, so the state must outlive it. It reads live values on each
// call, so a pause set during a scan is seen at the next call.
StopTest ocr_round_stop_test(app::AppState& state, std::uint64_t generation) {
  return [&state, generation] {
    return state.stop_passes.load() || (makine::pause_bits() & makine::kPauseOcr) != 0 ||
           !makine::channel_enabled(state, "ocr") ||
           state.catalogue_generation.load() != generation;
  };
}

std::expected<DenseTextScan, TextPassEnd> find_text_frames(
    const fs::path& video, const fs::path& work, const std::optional<TimeRanges>& missing,
    const StopTest& stop, double duration_s, const std::optional<ClipSources>& sources) {
  // Checked before the cache is touched, so a missing program leaves the cache file in place.
  std::error_code ec;
  if (!fs::is_regular_file(resolve_helper_program("corvak-atlas"), ec))
    return std::unexpected(TextPassEnd::NoResult);
  const std::vector<double> times = yogun::dense_frame_times(duration_s, missing);

  if (!missing && sources) {
    if (auto text = read_whole(sources->detection_cache)) {
      fs::remove(sources->detection_cache, ec);  // used once, usable or not
      auto cache = yogun::read_detection_cache(*text);
      if (auto result = cache ? usable_cache(*cache, times) : std::nullopt) {
        if (auto split = yogun::split_dense_results(*result)) {
          write_log_line(kLogInfo, "yazı taraması görüntü işçisinin geçişinden alındı");
          return *split;
        }
      }
    }
  }

  // A scan of the missing ranges covers only part of the clip, so a partial reading never
  // publishes key frames.
  const bool publish = sources && sources->publish && !missing;
  auto scan = yogun::run_dense_scan(video, work, times, {.model = publish, .text = true}, stop);
  if (scan) {
    if (publish && !yogun::store_dense_results(
                       *scan, static_cast<std::int64_t>(std::llround(duration_s * 1000.0)),
                       sources->model_folder, duration_s))
      write_log_line(kLogWarning, "yoğun tarama: anahtar kareler yayınlanamadı");
    auto split = yogun::split_dense_results(*scan);
    // Publishing and splitting both read the scan, so it is discarded after them, and before the
    // return that a failed split takes.
    scan->discard();
    if (!split) return std::unexpected(TextPassEnd::NoResult);
    return *split;
  }
  if (scan.error() == yogun::ScanEnd::Stopped) return std::unexpected(TextPassEnd::Stopped);
  return read_extracted_frames(video, work, times, stop);
}

}  // namespace corvak::ocr
