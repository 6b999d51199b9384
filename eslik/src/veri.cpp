/*
 * Builds the catalogue's entry for one data file of a package. The name is checked before it
 * becomes part of a path, then stat supplies the size and a full read the digest.
 */
#include "eslik/src/veri.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvak::eslik {

bool data_file_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::expected<VeriDosyasi, ApiError> describe_data_file(const std::filesystem::path& veri,
                                                        std::string_view name) {
  if (!data_file_name_ok(name))
    return std::unexpected(internal_error("geçersiz veri dosyası adı: " + std::string(name)));
  // A checked name holds no "/" or ".", so the join cannot climb out with ".." or replace `veri`
  // with an absolute path.
  const auto path = veri / std::string(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(
        internal_error("veri dosyası " + std::string(name) + " yok: " + std::strerror(errno)));
  auto digest = file_sha256_hex(path);
  // A file that stat finds can still fail here, for instance when it may not be opened for
  // reading.
  if (!digest) return std::unexpected(internal_error(digest.error()));
  return VeriDosyasi{std::string(name),
                     DosyaBilgi{static_cast<std::uint64_t>(st.st_size), std::move(*digest)}};
}

}  // namespace corvak::eslik
