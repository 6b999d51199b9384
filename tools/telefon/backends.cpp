/*
 * Presents the two device stacks as a single layer that starts each in turn with the same event
 * receiver. Failures are joined with "; " after both have been tried, so an error from start() can
 * still mean that one stack is running and reporting devices.
 */
#include "backends.h"

#include <vector>

namespace corvak::tools::telefon {

namespace {
class BothLayers final : public DeviceLayer {
 public:
  explicit BothLayers(Loop& loop) {
    layers_.push_back(make_imobile_layer(loop));
    layers_.push_back(make_gphoto_layer(loop));
  }
  // One stack failing to start leaves the other browsing.
  std::expected<void, std::string> start(DeviceEvents& events) override {
    std::string problems;
    for (auto& layer : layers_) {
      if (auto started = layer->start(events); !started) {
        problems += (problems.empty() ? "" : "; ") + started.error();
      }
    }
    if (!problems.empty()) return std::unexpected(problems);
    return {};
  }

 private:
  std::vector<std::unique_ptr<DeviceLayer>> layers_;
};
}  // namespace

std::unique_ptr<DeviceLayer> make_system_layer(Loop& loop) {
  return std::make_unique<BothLayers>(loop);
}

}  // namespace corvak::tools::telefon
