/*
 * Reads facts about videos and pulls single RGB frames out of them through libav, whose functions
 * are reached through a table opened at first use. One internal object holds the demuxer, the
 * decoder and up to two decoded frames; a grab either decodes on from there or seeks, then scales
 * the chosen frame and turns it upright. Times are seconds from the start of the video track. The
 * decoder must be opened before grabbing, while the facts need none. Batch grabbing does this on a
 * worker thread that a shared flag can stop.
 */
#include "corvak_tool/video.h"

#include "av_kitaplik.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include <opencv2/core.hpp>

namespace corvak::tools {

namespace {

constexpr int kMaxFrameSide = 16384;

// Only reached once libav_ready() has answered: the libraries stay open.
const AvKitaplik& av() { return **av_kitapligi(); }

// Opens the libraries at the first use and quiets their log.
std::expected<void, std::string> libav_ready() {
  static const std::expected<void, std::string> ready = []() -> std::expected<void, std::string> {
    auto opened = av_kitapligi();
    if (!opened) return std::unexpected(opened.error());
    (*opened)->av_log_set_level(AV_LOG_QUIET);
    return {};
  }();
  return ready;
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { av().avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { av().sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// libav polls this during blocking input and output; a non-zero answer makes the call give up. A
// null flag means the work cannot be cancelled.
int interrupt_cb(void* opaque) {
  auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  return cancel && cancel->load() ? 1 : 0;
}

// Rounds the display matrix to a quarter turn. libav gives the angle counterclockwise, hence the
// minus sign: a reported 90 becomes quarter -1, which wraps to 3 and returns 270. No matrix, or no
// finite angle, counts as upright.
int clockwise_rotation(const AVStream* st) {
  const uint8_t* matrix = av().av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  double angle = -av().av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(angle)) return 0;
  int quarter = static_cast<int>(std::lround(angle / 90.0));
  quarter = ((quarter % 4) + 4) % 4;
  return quarter * 90;
}

std::optional<double> parse_creation_time(const char* text) {
  // ISO 8601 as muxers write it: 2024-05-01T10:20:30.000000Z
  std::tm tm{};
  int year, month, day, hour = 0, minute = 0;
  double second = 0;
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%lf", &year, &month, &day, &hour, &minute, &second) < 3) {
    if (std::sscanf(text, "%d-%d-%d %d:%d:%lf", &year, &month, &day, &hour, &minute, &second) < 3) {
      return std::nullopt;
    }
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  // timegm reads the fields as UTC whatever the local time zone. The seconds are added afterwards
  // because tm holds whole numbers only, so 30.5 keeps its fraction.
  time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<double>(t) + second;
}

// One opened video: demuxer, decoder, and the state of the decoding position.
class Video {
 public:
  // The cancel flag is kept by address, so it must stay in place for as long as the Video reads.
  static std::expected<std::unique_ptr<Video>, std::string> open(const std::string& path,
                                                                 const std::atomic<bool>* cancel) {
    if (auto ready = libav_ready(); !ready) return std::unexpected(ready.error());
    auto v = std::unique_ptr<Video>(new Video());
    // Allocated by hand so that the callback is in place before opening, which may itself block.
    AVFormatContext* raw = av().avformat_alloc_context();
    if (!raw) return std::unexpected("no memory");
    raw->interrupt_callback.callback = interrupt_cb;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancel);
    if (av().avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
      return std::unexpected("cannot open");
    // Ownership passes only now: a failed avformat_open_input has already freed the context.
    v->fmt_.reset(raw);
    if (av().avformat_find_stream_info(raw, nullptr) < 0) return std::unexpected("no stream info");
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      AVStream* st = raw->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        v->stream_ = static_cast<int>(i);
        break;
      }
    }
    if (v->stream_ < 0) return std::unexpected("no video track");
    v->st_ = raw->streams[v->stream_];
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      if (static_cast<int>(i) != v->stream_) raw->streams[i]->discard = AVDISCARD_ALL;
    }
    v->tb_ = av_q2d(v->st_->time_base);
    // pts_of() subtracts this start and the seeking code adds it back, so callers see time running
    // from 0.
    v->start_ = v->st_->start_time != AV_NOPTS_VALUE ? v->st_->start_time * v->tb_ : 0.0;
    v->rotation_ = clockwise_rotation(v->st_);
    return v;
  }

  // Without a positive duration and size there is no answer at all, while a missing codec tag,
  // frame rate or creation time is tolerated. The size is given as displayed: 1920x1080 with
  // rotation 90 is reported as 1080x1920.
  std::optional<VideoFacts> facts() const {
    VideoFacts f;
    double dur = 0;
    if (fmt_->duration > 0 && fmt_->duration != AV_NOPTS_VALUE)
      dur = fmt_->duration / double(AV_TIME_BASE);
    if (!(dur > 0) && st_->duration > 0 && st_->duration != AV_NOPTS_VALUE)
      dur = st_->duration * tb_;
    if (!(dur > 0) || !std::isfinite(dur)) return std::nullopt;
    f.sure = dur;
    int w = st_->codecpar->width, h = st_->codecpar->height;
    if (w <= 0 || h <= 0) return std::nullopt;
    f.rotation = rotation_;
    f.w = (rotation_ % 180 == 0) ? w : h;
    f.h = (rotation_ % 180 == 0) ? h : w;
    uint32_t tag = st_->codecpar->codec_tag;
    if (tag) {
      std::string code;
      bool ascii = true;
      // The first character sits in the lowest byte: 0x31637661 reads as avc1. A tag with an
      // unprintable byte is left out.
      for (int shift = 0; shift < 32; shift += 8) {
        char c = static_cast<char>((tag >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) ascii = false;
        code.push_back(c);
      }
      if (ascii) f.kodek = code;
    }
    AVRational rate = st_->avg_frame_rate.num > 0 && st_->avg_frame_rate.den > 0
                          ? st_->avg_frame_rate
                          : st_->r_frame_rate;
    f.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    const AVDictionaryEntry* ct = av().av_dict_get(fmt_->metadata, "creation_time", nullptr, 0);
    if (ct && ct->value) f.cekim = parse_creation_time(ct->value);
    return f;
  }

  bool open_decoder() {
    const AVCodec* codec = av().avcodec_find_decoder(st_->codecpar->codec_id);
    if (!codec) return false;
    dec_.reset(av().avcodec_alloc_context3(codec));
    if (!dec_ || av().avcodec_parameters_to_context(dec_.get(), st_->codecpar) < 0) return false;
    // A few threads: several helpers run at once beside the application.
    dec_->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    if (av().avcodec_open2(dec_.get(), codec, nullptr) < 0) return false;
    pkt_.reset(av().av_packet_alloc());
    return pkt_ != nullptr;
  }

  // Delivers the frame for one time, or an empty picture.
  GrabAnswer grab(double t, const GrabOptions& opt, const std::atomic<bool>& cancel) {
    GrabAnswer answer;
    answer.requested = t;
    if (!std::isfinite(t)) return answer;
    // Infinite bounds accept whatever frame the seek lands on; only a window narrows them, and
    // negative tolerances count as 0.
    double lo = -INFINITY, hi = INFINITY;
    if (opt.tolerance.kind == Tolerance::Kind::window) {
      lo = t - std::max(opt.tolerance.before, 0.0);
      hi = t + std::max(opt.tolerance.after, 0.0);
    }
    const bool nearest_key = opt.tolerance.kind == Tolerance::Kind::nearest_key;
    const bool window = opt.tolerance.kind == Tolerance::Kind::window;
    AVFrame* chosen = nullptr;
    if (nearest_key || !can_continue_to(t)) {
      if (!seek(t)) return answer;
    } else if (prev_ && pts_of(prev_.get()) >= lo && pts_of(prev_.get()) <= hi) {
      if (pts_of(prev_.get()) >= t) return deliver(answer, prev_.get(), opt);
      chosen = prev_.get();
    }
    // Frames before the window move to prev_, frames in it become the choice, and a frame past it
    // stays in ahead_ for the next grab. With t = 10 and 0.5 either way, after a seek: 9.4 is
    // passed, 9.96 is chosen, and 10.06 ends the loop because 0.06 is more than 0.04. A frame at
    // 10.03 would have replaced 9.96.
    while (!cancel.load()) {
      if (!ahead_ && !decode_next()) break;
      double p = pts_of(ahead_.get());
      if (p < lo) {
        prev_ = std::move(ahead_);
        continue;
      }
      if (p <= hi) {
        // Of a window's frames the one nearest the time: the first one in it
        // may stand a whole tolerance before the time, where a word asked for
        // at the time is not shown yet.
        if (chosen && p - t > t - pts_of(chosen)) break;
        prev_ = std::move(ahead_);
        chosen = prev_.get();
        if (window && p < t) continue;
      }
      break;
    }
    if (cancel.load()) return answer;
    // With no frame inside the window, the last one before it is used, or else the first one after
    // it. The answer can therefore lie outside the tolerance; actual tells where it stands.
    if (!chosen) chosen = prev_ ? prev_.get() : ahead_.get();
    if (!chosen) return answer;
    return deliver(answer, chosen, opt);
  }

 private:
  Video() = default;

  // A frame without a timestamp takes the time of the frame decoded before it.
  double pts_of(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (ts == AV_NOPTS_VALUE) return last_pts_;
    return ts * tb_ - start_;
  }

  // Going on decoding is cheaper than seeking when no key frame lies between
  // the decoding position and the time.
  bool can_continue_to(double t) const {
    // After the end of the stream the decoder gives nothing until it is flushed, so eof_ forces a
    // seek.
    if (!positioned_ || eof_) return false;
    double here = ahead_ ? pts_of(ahead_.get()) : last_pts_;
    if (t + 1e-9 < (prev_ ? pts_of(prev_.get()) : here)) return false;
    int64_t target = static_cast<int64_t>(std::floor((t + start_) / tb_));
    int idx = av().av_index_search_timestamp(st_, target, AVSEEK_FLAG_BACKWARD);
    if (idx >= 0) {
      const AVIndexEntry* e = av().avformat_index_get_entry(st_, idx);
      // e is the last indexed entry at or before t. With the position at 4 s and t at 9 s, an
      // entry at 5 s makes a seek worthwhile, while one at 0 s would only lead back.
      if (e) return e->timestamp * tb_ - start_ <= here + 1e-6;
    }
    return t - here < 2.0;
  }

  // Aims at a key frame at or before t, since the frames after it depend on it; any frame will do
  // only if that fails. Held frames and decoder state belong to the old position and are dropped.
  bool seek(double t) {
    int64_t target = static_cast<int64_t>(std::floor((std::max(t, 0.0) + start_) / tb_));
    int rc = av().av_seek_frame(fmt_.get(), stream_, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0)
      rc = av().av_seek_frame(fmt_.get(), stream_, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // A failure before the first positioning is tolerated: decoding then begins where the demuxer
    // stands.
    if (rc < 0 && positioned_) return false;
    av().avcodec_flush_buffers(dec_.get());
    prev_.reset();
    ahead_.reset();
    eof_ = false;
    draining_ = false;
    positioned_ = true;
    return true;
  }

  // Puts the next frame in ahead_. The decoder is asked for output before it is fed, because one
  // packet may yield no frame or several; EAGAIN means it wants another packet. False means the
  // end or an error.
  bool decode_next() {
    FramePtr frame(av().av_frame_alloc());
    if (!frame) return false;
    while (true) {
      int rc = av().avcodec_receive_frame(dec_.get(), frame.get());
      if (rc == 0) {
        last_pts_ = pts_of(frame.get());
        ahead_ = std::move(frame);
        return true;
      }
      if (rc == AVERROR_EOF) {
        eof_ = true;
        return false;
      }
      // A frame of damaged data is dropped like its packet; the next may decode.
      if (rc == AVERROR_INVALIDDATA) continue;
      if (rc != AVERROR(EAGAIN)) return false;
      // Nothing more can be sent while draining, so asking again would loop for ever.
      if (draining_) return false;
      rc = av().av_read_frame(fmt_.get(), pkt_.get());
      if (rc < 0) {
        // A null packet tells the decoder that input is over, and the frames it still holds come
        // out in the following turns. Read errors end the input the same way.
        draining_ = true;
        av().avcodec_send_packet(dec_.get(), nullptr);
        continue;
      }
      if (pkt_->stream_index == stream_) {
        // A damaged packet is skipped; the decoder resynchronises on the next.
        av().avcodec_send_packet(dec_.get(), pkt_.get());
      }
      av().av_packet_unref(pkt_.get());
    }
  }

  GrabAnswer& deliver(GrabAnswer& answer, const AVFrame* f, const GrabOptions& opt) {
    cv::Mat rgb = to_rgb(f, opt);
    if (rgb.empty()) return answer;
    answer.ok = true;
    answer.picture = std::move(rgb);
    answer.actual = pts_of(f);
    return answer;
  }

  // The limits apply to the upright picture, but scaling comes before turning, so the sides are
  // swapped. For a stored 1920x1080 with rotation 90, max_w 540 and no height limit, the upright
  // 1080x1920 fits to 540x960, the scaler writes 960x540, and the turn makes it 540x960.
  cv::Mat to_rgb(const AVFrame* f, const GrabOptions& opt) {
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxFrameSide || f->height > kMaxFrameSide)
      return {};
    bool quarter = rotation_ % 180 != 0;
    int dw = quarter ? f->height : f->width, dh = quarter ? f->width : f->height;
    cv::Size fit = fit_size(dw, dh, opt.max_w, opt.max_h);
    int sw = quarter ? fit.height : fit.width, sh = quarter ? fit.width : fit.height;
    int flags = (sw < f->width || sh < f->height) ? SWS_AREA : SWS_BICUBIC;
    // sws_getCachedContext returns the context it was given or frees it and makes a new one, so
    // sws_ must let go of it first to avoid a double free.
    sws_.reset(av().sws_getCachedContext(sws_.release(), f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), sw, sh,
                                         AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr));
    if (!sws_) return {};
    cv::Mat out(sh, sw, CV_8UC3);
    uint8_t* dst[4] = {out.data, nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(out.step[0]), 0, 0, 0};
    if (av().sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dst_stride) <= 0)
      return {};
    if (rotation_ == 90) cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE);
    if (rotation_ == 180) cv::rotate(out, out, cv::ROTATE_180);
    if (rotation_ == 270) cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
  }

  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::unique_ptr<AVCodecContext, CodecCloser> dec_;
  std::unique_ptr<AVPacket, PacketFree> pkt_;
  std::unique_ptr<SwsContext, SwsFree> sws_;
  AVStream* st_ = nullptr;
  int stream_ = -1;
  double tb_ = 0;
  double start_ = 0;
  int rotation_ = 0;
  FramePtr prev_;   // the latest frame at or before the last position looked at
  FramePtr ahead_;  // decoded, not yet passed
  double last_pts_ = 0;
  bool positioned_ = false;
  bool eof_ = false;
  bool draining_ = false;
};

}  // namespace

// Keeps the proportions and never enlarges; a limit of 0 or less is no limit. 4000x3000 within
// 1000x600 has scales 0.25 and 0.2, and the smaller gives 800x600. A side that rounds to 0 is
// raised to 1.
cv::Size fit_size(int w, int h, int max_w, int max_h) {
  if (w <= 0 || h <= 0) return {0, 0};
  double scale = 1.0;
  if (max_w > 0) scale = std::min(scale, double(max_w) / w);
  if (max_h > 0) scale = std::min(scale, double(max_h) / h);
  int ow = std::max(1, static_cast<int>(std::lround(w * scale)));
  int oh = std::max(1, static_cast<int>(std::lround(h * scale)));
  return {std::min(ow, w), std::min(oh, h)};
}

std::optional<VideoFacts> read_video_facts(const std::string& path) {
  std::atomic<bool> never{false};
  auto v = Video::open(path, &never);
  if (!v) return std::nullopt;
  return (*v)->facts();
}

// Unlike read_video_facts, this also answers for files without a video track or a known duration.
std::optional<ContainerFacts> read_container_facts(const std::string& path) {
  if (!libav_ready()) return std::nullopt;
  AVFormatContext* raw = nullptr;
  if (av().avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  if (av().avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
  ContainerFacts f;
  if (raw->duration > 0 && raw->duration != AV_NOPTS_VALUE)
    f.duration = raw->duration / double(AV_TIME_BASE);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    f.has_video = true;
    if (!(f.duration > 0) && st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
      f.duration = st->duration * av_q2d(st->time_base);
    }
    break;
  }
  return f;
}

// The flag lives on the heap beside the video, so its address, held by the demuxer, survives
// moving the session.
struct VideoSession::Impl {
  std::unique_ptr<Video> video;
  std::atomic<bool> never{false};
};

VideoSession::VideoSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoSession::VideoSession(VideoSession&&) noexcept = default;
VideoSession& VideoSession::operator=(VideoSession&&) noexcept = default;
VideoSession::~VideoSession() = default;

std::expected<VideoSession, std::string> VideoSession::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  auto video = Video::open(path, &impl->never);
  if (!video) return std::unexpected(std::move(video).error());
  if (!(*video)->open_decoder()) return std::unexpected("no decoder for the video track");
  impl->video = std::move(*video);
  return VideoSession(std::move(impl));
}

std::expected<cv::Mat, std::string> VideoSession::frame_at(double seconds,
                                                           const GrabOptions& options) {
  GrabAnswer answer = impl_->video->grab(seconds, options, impl_->never);
  if (!answer.ok) return std::unexpected("no frame at that time");
  return std::move(answer.picture);
}

// Answers come on the worker thread, sorted by time and not in the caller's order, so a handler
// matches them by requested. True means the worker finished in time, even if some answers are
// failures; after false, some times may have no answer.
bool grab_frames(const std::string& path, const GrabOptions& options,
                 const std::vector<double>& times, const AnswerHandler& on_answer,
                 double limit_seconds) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> cancel{false};
  };
  auto shared = std::make_shared<Shared>();
  // Ascending order lets grab() decode forward where it can instead of seeking back.
  std::vector<size_t> order(times.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return times[a] < times[b]; });

  // The lambda borrows path, options, times and on_answer by reference; that holds only because
  // the function joins the thread before it returns.
  std::thread worker([shared, &path, &options, &times, &on_answer, order] {
    auto answer_all_failed = [&](size_t from) {
      for (size_t k = from; k < order.size() && !shared->cancel.load(); ++k) {
        GrabAnswer a;
        a.requested = times[order[k]];
        on_answer(std::move(a));
      }
    };
    auto video = Video::open(path, &shared->cancel);
    if (!video || !(*video)->open_decoder()) {
      answer_all_failed(0);
    } else {
      for (size_t k = 0; k < order.size() && !shared->cancel.load(); ++k) {
        GrabAnswer a = (*video)->grab(times[order[k]], options, shared->cancel);
        // A grab cut short by cancelling looks like a missing frame, so it is not reported as one.
        if (shared->cancel.load()) break;
        on_answer(std::move(a));
      }
    }
    // done changes under the mutex so that the waiting side cannot miss the wake-up between its
    // test and its sleep.
    std::lock_guard lock(shared->m);
    shared->done = true;
    shared->cv.notify_all();
  });

  bool finished;
  {
    std::unique_lock lock(shared->m);
    finished =
        shared->cv.wait_for(lock, std::chrono::duration<double>(std::max(limit_seconds, 0.0)),
                            [&] { return shared->done; });
    if (!finished) shared->cancel = true;
  }
  // The interrupt callback and the checks between frames make the worker
  // stop within one packet once cancelled.
  worker.join();
  return finished;
}

}  // namespace corvak::tools
