#pragma once
// A scripted device stack for tests: devices that appear, lock, unlock and
// vanish on a timeline, media lists backed by local files, downloads that
// run at a set rate on the loop's clock and can fail half way, thumbnails
// that arrive late or never. Selected by the environment variable
// CORVAK_TELEFON_SIMULASYON naming a scenario file (JSON):
//
// {"devices": [{"key": "p1", "uuid": "...", "name": "...", "kind": "iPhone",
//               "vendor": 1452, "transport": "USB", "camera": true,
//               "appear": 0.0, "access": "open" | "passcode" | "untrusted",
//               "session_error": "...", "rate": 1e6,
//               "session_delay": 0.05, "ready_delay": 0.1 (< 0: never ready),
//               "change_notices": true (false: changes show only when listed again),
//               "files": [FILE...]}],
//  "events": [{"at": 1.5, "device": "p1",
//              "do": "appear" | "remove" | "lock" | "unlock" | "ptp" |
//                    "add_item" | "remove_item",
//              "code": 16386, "file": FILE, "path": "DCIM/100APPLE/A.MOV"}]}
//
// FILE: {"path": "DCIM/100APPLE/IMG_1.MOV", "source": "fixture (relative to
//        the scenario)", "size": 123, "type": "movie" | "image" | "other",
//        "duration": 2.5, "date": 1700000000, "item_date": 1600000000,
//        "orientation": 6, "thumbnail": {"width": 8, "height": 6} | "x.jpg" |
//        "from_bytes" (made from the source's bytes, as over AFC) | false, "thumbnail_loaded":
//        false, "thumbnail_delay": 0.2, "fail_at": 0.5, "fail_message": "...", "refuse": false}
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_layer.h"
#include "loop.h"

namespace corvak::tools::telefon {

struct SimFile {
  MediaItem item;
  std::string source;  // local file with the bytes; empty: a made-up pattern of `size` bytes
  std::optional<std::string> thumbnail_jpeg;
  // Made from the file's own bytes, as for an iPhone over AFC, which serves no thumbnails.
  bool thumbnail_from_bytes = false;
  std::optional<Image> thumbnail_image;  // made-up pixels, when no JPEG is given
  bool thumbnail_loaded = false;
  double thumbnail_delay = 0.2;
  std::optional<double> fail_at;  // fraction at which the download breaks
  std::string fail_message = "aktarım kesildi";
  bool refuse = false;
};

enum class SimAccess { open, passcode, untrusted };

struct SimDeviceSetup {
  std::string key;
  DeviceInfo info;
  double appear = 0;
  SimAccess access = SimAccess::open;
  std::string session_error;  // when set, every session fails with it
  double rate = 1e9;          // bytes a second
  double session_delay = 0.05;
  double ready_delay = 0.1;
  // false: items added or removed are seen only when the list is read again
  // (request_relist), as over AFC
  bool change_notices = true;
  std::vector<SimFile> files;
};

struct SimEvent {
  double at = 0;
  std::string device;
  std::string action;
  int code = 0;
  std::optional<SimFile> file;
  std::string path;
};

struct Scenario {
  std::vector<SimDeviceSetup> devices;
  std::vector<SimEvent> events;
};

std::expected<Scenario, std::string> parse_scenario(const nlohmann::json& scenario,
                                                    const std::string& base_dir);
std::expected<Scenario, std::string> load_scenario(const std::string& path);

class SimDevice;

class SimLayer final : public DeviceLayer {
 public:
  SimLayer(Loop& loop, Scenario scenario);
  ~SimLayer() override;
  std::expected<void, std::string> start(DeviceEvents& events) override;

  // Tests drive the timeline through the loop; these act at once.
  void act(const SimEvent& event);
  // How many sessions the tool has asked the device for so far.
  int session_requests(const std::string& key) const;

 private:
  Loop& loop_;
  Scenario scenario_;
  DeviceEvents* events_ = nullptr;
  std::map<std::string, std::shared_ptr<SimDevice>> devices_;
};

}  // namespace corvak::tools::telefon
