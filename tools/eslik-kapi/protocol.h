#pragma once
// Pieces of the gateway's line protocol that need no network: the event
// sink, hexadecimal keys, the DNS-SD TXT record and port arguments.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvak_tool/json_lines.h"

namespace corvak::tools::eslik_kapi {

// Where events go: one JSON object per line. Called on the loop thread.
class OlayYazici {
 public:
  virtual ~OlayYazici() = default;
  virtual void gonder(const nlohmann::json& olay) = 0;
};

// Standard output. The exit path takes the same lock, so a process that ends
// while an event is being written never leaves half a line behind.
class StdoutOlayYazici final : public OlayYazici {
 public:
  void gonder(const nlohmann::json& olay) override;
  [[noreturn]] void cik();

 private:
  std::mutex mutex_;
  tools::LineWriter writer_{stdout};
};

// Two hexadecimal digits per byte; odd length or a non-digit gives nothing.
std::optional<std::vector<std::uint8_t>> hexCoz(std::string_view text);

// DNS-SD TXT record bytes; an entry longer than 255 bytes is left out.
std::vector<std::uint8_t> txtKaydi(const std::vector<std::pair<std::string, std::string>>& entries);

// A port argument: the integer part of a JSON number; a missing key, another
// type or a value that does not fit 16 bits counts as 0.
std::uint16_t portOku(const nlohmann::json& object, const char* key);

// The value of a string key, or the fallback when missing or not a string.
std::string metinOku(const nlohmann::json& object, const char* key, std::string fallback);

}  // namespace corvak::tools::eslik_kapi
