#pragma once
// The real device stacks: iPhones and iPads through libimobiledevice,
// PTP/MTP cameras and phones through libgphoto2, browsed side by side.
#include <memory>

#include "device_layer.h"
#include "loop.h"

namespace corvak::telefon {

std::unique_ptr<DeviceLayer> make_imobile_layer(Loop& loop);
std::unique_ptr<DeviceLayer> make_gphoto_layer(Loop& loop);
std::unique_ptr<DeviceLayer> make_system_layer(Loop& loop);

}  // namespace corvak::telefon
