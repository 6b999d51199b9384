#include "backends.h"
namespace corvak::telefon {
namespace { class Stub final : public DeviceLayer { public: std::expected<void, std::string> start(DeviceEvents&) override { return {}; } }; }
std::unique_ptr<DeviceLayer> make_imobile_layer(Loop&) { return std::make_unique<Stub>(); }
}
