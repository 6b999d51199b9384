/*
 * Writes events to standard output under one lock and converts the values that commands carry: hex
 * keys, port numbers and strings. Bad input shows up as an empty optional, 0 or the fallback, so
 * callers must check for those.
 */
#include "protocol.h"

#include <cmath>
#include <cstdlib>

namespace corvak::tools::eslik_kapi {

void StdoutOlayYazici::gonder(const nlohmann::json& olay) {
  std::lock_guard lock(mutex_);
  writer_.write(olay);
}

void StdoutOlayYazici::cik() {
  std::lock_guard lock(mutex_);
  // _Exit() need not flush stdio buffers, so events still held there could be lost without this.
  std::fflush(stdout);
  // Neither listeners nor relay lines are closed first, and no static
  // destructors run while the loop thread may still be working.
  std::_Exit(0);
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> hexCoz(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::vector<std::uint8_t> txtKaydi(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::uint8_t> record;
  for (const auto& [key, value] : entries) {
    std::string entry = key + "=" + value;
    if (entry.size() > 255) continue;
    // A single length byte precedes the entry, hence the limit of 255: ad=Corvak is stored as 9
    // followed by its 9 characters.
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return record;
}

std::uint16_t portOku(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  double value = std::trunc(it->get<double>());
  // Checked after truncation and before the cast, which is undefined for a double out of range:
  // 65535.9 becomes 65535, while 65536 gives 0.
  if (!(value >= 0 && value <= 65535)) return 0;
  return static_cast<std::uint16_t>(value);
}

std::string metinOku(const nlohmann::json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace corvak::tools::eslik_kapi
