#include "komut/hover_kare.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/on_blocking.h"
#include "app/threads.h"
#include "corvak_tool/picture.h"
#include "corvak_tool/video.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"

namespace corvak::komut {
namespace {

constexpr double kTolerance = 0.1;
constexpr double kEndMargin = 0.05;
// libjpeg's own default quality.
constexpr double kJpegQuality = 0.75;

class SessionDecoder final : public HoverDecoder {
 public:
  explicit SessionDecoder(tools::VideoSession session) : session_(std::move(session)) {}
  std::expected<HoverBytes, std::string> frame(double seconds) override {
    tools::GrabOptions options;
    options.max_w = kHoverLargestSide;
    options.max_h = kHoverLargestSide;
    options.tolerance = tools::Tolerance::both(kTolerance);
    auto picture = session_.frame_at(seconds, options);
    if (!picture) return std::unexpected(std::move(picture).error());
    auto jpeg = tools::encode_picture(*picture, tools::PictureType::jpeg, kJpegQuality);
    // An encoding failure answers empty, without a log line.
    return jpeg ? std::move(*jpeg) : HoverBytes{};
  }

 private:
  tools::VideoSession session_;
};

// Closes the clip kept open. Closing a file asks its volume, so the close is
// a watched call too, and a decoder of a volume with a call still stuck is
// handed to a thread of its own that may wait there.
void let_go(std::shared_ptr<HoverDecoder>& decoder, std::optional<std::string>& cached_path) {
  if (decoder && cached_path) {
    if (volume_has_call_left(volume_of_call(*cached_path))) {
      try {
        std::thread([held = std::move(decoder)] {}).detach();
      } catch (const std::system_error&) {
        // No thread to spare: closed here then.
      }
    } else {
      (void)call_on_volume(*cached_path, [held = std::move(decoder)]() mutable { held.reset(); });
    }
  }
  decoder.reset();
  cached_path.reset();
}

void answer(HoverFrameRequest& request, HoverBytes bytes) {
  // A caller that stopped waiting is no concern here.
  (void)request.reply.send(std::move(bytes));
}

// The process-wide sending end, made with the thread on first use.
struct HoverLine {
  std::optional<app::Channel<HoverMessage>::Sender> sender;
  bool tried = false;
};
Guarded<HoverLine>& hover_line() {
  static Guarded<HoverLine> line;
  return line;
}

}  // namespace

double hover_time(double sure_sn, double oran) {
  if (!(sure_sn > 0) || !std::isfinite(sure_sn)) return 0;
  const double r = std::isfinite(oran) ? std::clamp(oran, 0.0, 1.0) : 0.0;
  return std::min(sure_sn * r, std::max(sure_sn - kEndMargin, 0.0));
}

std::expected<std::unique_ptr<HoverDecoder>, std::string> open_hover_decoder(
    const std::string& path) {
  auto session = tools::VideoSession::open(path);
  if (!session) return std::unexpected(std::move(session).error());
  return std::make_unique<SessionDecoder>(std::move(*session));
}

void run_hover_frame_thread(app::Channel<HoverMessage>::Receiver& messages,
                            const HoverDecoderOpener& open) {
  std::optional<std::string> cached_path;
  std::shared_ptr<HoverDecoder> decoder;
  std::string last_failure;
  for (;;) {
    auto first = messages.recv();
    if (!first) return;
    std::vector<HoverMessage> batch;
    batch.push_back(std::move(*first));
    while (auto more = messages.try_recv()) batch.push_back(std::move(*more));
    // Everything but the newest message is superseded.
    for (std::size_t i = 0; i + 1 < batch.size(); ++i)
      if (auto* request = std::get_if<HoverFrameRequest>(&batch[i])) answer(*request, {});
    auto* request = std::get_if<HoverFrameRequest>(&batch.back());
    if (!request) {
      let_go(decoder, cached_path);
      continue;
    }
    std::string failure;
    HoverBytes bytes;
    // The clip may lie on a card that stopped answering: the open and each
    // frame are watched calls that own the decoder while they run, so one
    // left behind keeps it and this thread goes on without it; a volume
    // with a call still stuck is not asked again.
    const std::filesystem::path volume = volume_of_call(request->path);
    if (volume_has_call_left(volume)) {
      let_go(decoder, cached_path);
      failure = fill_in("{} yanıt vermiyor", volume.string());
    } else {
      if (cached_path != request->path) {
        let_go(decoder, cached_path);
        auto opened = call_on_volume(
            request->path,
            [open,
             path = request->path]() -> std::expected<std::shared_ptr<HoverDecoder>, std::string> {
              auto made = open(path);
              if (!made) return std::unexpected(std::move(made).error());
              return std::shared_ptr<HoverDecoder>(std::move(*made));
            });
        if (!opened.answered()) {
          failure = fill_in("{} yanıt vermiyor", opened.volume.string());
        } else if (*opened.value) {
          decoder = std::move(**opened.value);
          cached_path = request->path;
        } else {
          failure = opened.value->error();
        }
      }
      if (decoder) {
        auto framed = call_on_volume(
            request->path, [held = std::move(decoder), seconds = request->seconds]() mutable {
              auto frame = held->frame(seconds);
              return std::pair{std::move(held), std::move(frame)};
            });
        if (!framed.answered()) {
          cached_path.reset();
          failure = fill_in("{} yanıt vermiyor", framed.volume.string());
        } else {
          decoder = std::move(framed.value->first);
          if (framed.value->second)
            bytes = std::move(*framed.value->second);
          else
            failure = framed.value->second.error();
        }
      }
    }
    if (!failure.empty() && request->path != last_failure) {
      last_failure = request->path;
      write_log_line(kLogWarning,
                     fill_in("hover karesi alınamadı ({}): {}", request->path, failure));
    }
    answer(*request, std::move(bytes));
  }
}

bool send_hover_message(HoverMessage message) {
  auto held = hover_line().lock();
  if (!held) return false;
  HoverLine& line = **held;
  if (!line.tried) {
    line.tried = true;
    auto [tx, rx] = app::Channel<HoverMessage>::make();
    auto receiver = std::make_shared<app::Channel<HoverMessage>::Receiver>(std::move(rx));
    if (auto started = app::spawn_detached(kHoverThreadName,
                                           [receiver] { run_hover_frame_thread(*receiver); });
        started) {
      line.sender.emplace(std::move(tx));
    } else {
      write_log_line(kLogWarning,
                     fill_in("{} başlatılamadı: {}", kHoverThreadName, started.error()));
    }
  }
  return line.sender && line.sender->send(std::move(message));
}

app::CommandResult cmd_hover_kare(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  CORVAK_ARG(sure_sn, app::read_arg<double>(call, "sure_sn"));
  CORVAK_ARG(oran, app::read_arg<double>(call, "oran"));
  auto [tx, rx] = app::Channel<HoverBytes>::make();
  auto reply = std::make_shared<app::Channel<HoverBytes>::Receiver>(std::move(rx));
  // Undelivered, the request and its reply end are dropped: the wait below
  // then sees the channel closed and answers zero bytes.
  (void)send_hover_message(
      HoverFrameRequest{std::move(tx), std::move(yol), hover_time(sure_sn, oran)});
  auto bytes = app::on_blocking<HoverBytes>(
      call, [reply] { return reply->recv().value_or(HoverBytes{}); }, "komut/hover_kare");
  if (!bytes) return std::unexpected(bytes.error());
  return nlohmann::ordered_json::binary(std::move(*bytes));
}

app::CommandResult cmd_hover_kare_birak(const app::CommandCall&) {
  (void)send_hover_message(HoverRelease{});
  return nullptr;
}

}  // namespace corvak::komut
