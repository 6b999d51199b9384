#pragma once
// The real device stacks: iPhones and iPads through libimobiledevice,
// PTP/MTP cameras and phones through libgphoto2, browsed side by side.
#include <map>
#include <memory>
#include <string>

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-context.h>

#include "device_layer.h"
#include "loop.h"

namespace corvak::tools::telefon {

std::unique_ptr<DeviceLayer> make_imobile_layer(Loop& loop);
std::unique_ptr<DeviceLayer> make_gphoto_layer(Loop& loop);
std::unique_ptr<DeviceLayer> make_system_layer(Loop& loop);

}  // namespace corvak::tools::telefon

namespace corvak::tools::telefon {

// One libgphoto2 camera by driver model and port, as detection would make it;
// tests open a local folder through the "Directory Browse" driver.
std::shared_ptr<Device> make_gphoto_device(Loop& loop, DeviceEvents& events,
                                           const std::string& model, const std::string& port,
                                           const DeviceInfo& info);

// libgphoto2's camera drivers, loaded once for every detection; null when
// they cannot be loaded.
CameraAbilitiesList* load_camera_abilities(GPContext* context);

// The cameras the detection thread takes on, port -> driver model: what
// libgphoto2 detects on the ports present now, without mass-storage folders.
std::map<std::string, std::string> detect_cameras(GPContext* context,
                                                  CameraAbilitiesList* abilities);

}  // namespace corvak::tools::telefon
