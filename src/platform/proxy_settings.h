#pragma once
// The desktop's proxy settings, read in the shape of the classic system proxy
// report: keys such as "HTTPSEnable", "HTTPSProxy", "HTTPSPort",
// "SOCKSEnable", "SOCKSProxy" and "SOCKSPort" with text values.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace platform {

using ProxyReading = std::map<std::string, std::string>;

class SystemProxySettings {
 public:
  virtual ~SystemProxySettings() = default;
  // Nothing when the settings cannot be read at all.
  virtual std::optional<ProxyReading> read() = 0;
};

// GNOME's settings (org.gnome.system.proxy) through gsettings: a manual mode
// with an HTTPS or SOCKS host switches that kind on.
class GnomeProxySettings final : public SystemProxySettings {
 public:
  explicit GnomeProxySettings(std::string gsettings = "/usr/bin/gsettings");
  std::optional<ProxyReading> read() override;

 private:
  std::string gsettings_;
};

// The reading of `gsettings list-recursively org.gnome.system.proxy` output.
ProxyReading proxy_reading_from_gsettings(std::string_view listing);

}  // namespace platform
}  // namespace corvak
