#pragma once
// Hover frames: while the pointer moves over a card the page asks for the
// real frame under it and gets JPEG bytes back. One thread,
// "corvak-hover-kare", decodes them and keeps the last clip open, so moving
// over one card costs a seek, not an open; requests that pile up are
// answered empty except the newest, so a burst costs one decode. Each open,
// frame and close is a watched call on the clip's volume: a clip on a card
// that stopped answering gets no bytes, and holds the thread for no longer
// than the stall limit.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/channel.h"
#include "app/command_call.h"

namespace corvak::komut {

inline constexpr const char* kHoverThreadName = "corvak-hover-kare";
inline constexpr int kHoverLargestSide = 480;

using HoverBytes = std::vector<std::uint8_t>;
using HoverReply = app::Channel<HoverBytes>::Sender;

struct HoverFrameRequest {
  HoverReply reply;
  std::string path;
  double seconds = 0;
};
struct HoverRelease {};
using HoverMessage = std::variant<HoverFrameRequest, HoverRelease>;

// The time asked for a pointer at `oran` over a clip of `sure_sn` seconds:
// never the last 50 ms; 0 for a duration that is not positive and finite.
double hover_time(double sure_sn, double oran);

// One clip kept open by the hover thread.
class HoverDecoder {
 public:
  virtual ~HoverDecoder() = default;
  // JPEG bytes of the frame near the time, or why there is none.
  virtual std::expected<HoverBytes, std::string> frame(double seconds) = 0;
};
using HoverDecoderOpener = std::function<std::expected<std::unique_ptr<HoverDecoder>, std::string>(
    const std::string& path)>;

// The product's decoder: the frame library's session within 0.1 s of the
// time, upright, fitted into 480 x 480 and never enlarged, as JPEG.
std::expected<std::unique_ptr<HoverDecoder>, std::string> open_hover_decoder(
    const std::string& path);

// The thread body: until every sender is gone.
void run_hover_frame_thread(app::Channel<HoverMessage>::Receiver& messages,
                            const HoverDecoderOpener& open = open_hover_decoder);

// Starts the thread on first use; false when the message cannot be
// delivered (the message and its reply end are then dropped).
bool send_hover_message(HoverMessage message);

app::CommandResult cmd_hover_kare(const app::CommandCall& call);
app::CommandResult cmd_hover_kare_birak(const app::CommandCall& call);

}  // namespace corvak::komut
