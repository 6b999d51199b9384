#pragma once
// The one LUT the user may pick: a private copy in the data folder's "lut"
// folder, its file name remembered in the setting "preview.lut". The logic
// never reads the table itself; the page parses the text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::uretim {

inline constexpr std::string_view kLutSettingKey = "preview.lut";
inline constexpr std::uintmax_t kLutTextLimit = 33'554'432;

// A LUT copy as the page gets it: the full path and the whole text.
struct LutDosyasi {
  std::string yol;
  std::string metin;
};

// `{data}/lut`.
std::filesystem::path lut_folder();

// The path of a stored copy name, none when the name is not one ordinary
// component, begins with "." or lacks the "cube" extension (any ASCII case).
std::optional<std::filesystem::path> lut_path_for_name(std::string_view name,
                                                       const std::filesystem::path& folder);

// The whole file as text: at most 32 MiB by its metadata, valid UTF-8.
std::expected<std::string, std::string> read_lut_text(const std::filesystem::path& file);

// The copy name: milliseconds since the epoch, "-", the source name without
// its leading dots ("{ms}-lut.cube" when nothing is left).
std::string lut_copy_name(std::chrono::system_clock::time_point now, std::string_view source_name);

// The text of `kaynak` to import: a regular .cube file, read as read_lut_text
// reads. The user's file may lie on a card or share: the one call here that
// touches its volume.
std::expected<std::string, std::string> read_lut_source(const std::filesystem::path& kaynak);

// Stores `text`, read from `kaynak`, as a new copy in the folder (created
// 0700); the setting is left alone.
std::expected<LutDosyasi, std::string> store_lut_copy(const std::filesystem::path& kaynak,
                                                      const std::string& text,
                                                      const std::filesystem::path& folder);

// Whether `yol` names a copy inside the folder (its parent is the folder,
// its name a valid stored name, and it is a regular file); the name if so.
std::optional<std::string> stored_name_of(const std::filesystem::path& yol,
                                          const std::filesystem::path& folder);

// Removes every regular file of the folder except `keep` and the LOG to
// Rec.709 conversion cubes a render may be reading; sub-folders stay.
// Every failure is ignored.
void prune_lut_folder(const std::filesystem::path& folder, const std::optional<std::string>& keep);

// The selected copy for a stored name: none when the name is not valid or
// its file is gone; reading errors as texts.
std::expected<std::optional<LutDosyasi>, std::string> read_selected_lut(
    const std::optional<std::string>& stored, const std::filesystem::path& folder);

}  // namespace corvak::uretim
