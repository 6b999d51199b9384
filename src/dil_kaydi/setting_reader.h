#pragma once
// How the language code reads a catalogue setting. The settings store answers
// through this until the catalogue connection exists; a read that fails
// counts as a missing row.
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace dil_kaydi {

class SettingReader {
 public:
  virtual ~SettingReader() = default;
  // The stored value, or none when the row is missing or cannot be read.
  virtual std::optional<std::string> read_setting(std::string_view key) const = 0;
};

}  // namespace dil_kaydi
}  // namespace corvak
