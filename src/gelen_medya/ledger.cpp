/*
 * Keeps the incoming-media ledger as one JSON file: loading parses it into a Defter, and saving
 * writes the whole Defter to a temporary file that is renamed over the old one. Parsing is all or
 * nothing, so one bad field makes the file count as unreadable; loading then moves it aside and
 * starts empty. Reader and writer must agree on key names and value types, or the next load sets
 * aside what the last save wrote.
 */
#include "gelen_medya/ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"

namespace corvak::gelen_medya {
namespace fs = std::filesystem;
using json = nlohmann::json;
namespace {

// Accepts whole numbers from 0 to max; a fraction, even 3.0, is refused. out may already be
// overwritten when the result is false.
bool read_unsigned(const json& v, std::uint64_t max, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    return false;
  }
  return out <= max;
}

bool read_signed(const json& v, std::int64_t& out) {
  // Tested first because is_number_integer is true for unsigned values too, and one above the
  // int64 maximum would turn negative in the cast.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool read_text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_u64(const json& object, const char* key, std::uint64_t& out) {
  auto it = object.find(key);
  return it != object.end() && read_unsigned(*it, std::numeric_limits<std::uint64_t>::max(), out);
}

bool read_i64(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  return it != object.end() && read_signed(*it, out);
}

// Both fields are required; a missing one isn't filled with a default.
std::optional<Imza> read_imza(const json& v) {
  Imza imza;
  if (!v.is_object() || !read_u64(v, "boyut", imza.boyut) || !read_i64(v, "mtime", imza.mtime))
    return std::nullopt;
  return imza;
}

std::optional<app::Aday> read_aday(const json& v) {
  app::Aday aday;
  if (!v.is_object() || !read_text(v, "yol", aday.yol) || !read_text(v, "kaynak", aday.kaynak) ||
      !read_u64(v, "boyut", aday.boyut) || !read_i64(v, "mtime", aday.mtime) ||
      !read_u64(v, "bulundu", aday.bulundu))
    return std::nullopt;
  return aday;
}

// Renames the ledger instead of deleting it, adding the time in seconds to its full name. A failed
// rename is only logged, and loading still goes on with an empty ledger.
void keep_aside(const fs::path& ledger) {
  fs::path aside = ledger;
  aside += fill_in(".bozuk-{}", wall_seconds());
  std::error_code ec;
  fs::rename(ledger, aside, ec);
  write_log_line(kLogWarning,
                 ec ? fill_in("gelen medya defteri okunamadı ve kenara alınamadı: {}: {}",
                              ledger.string(), os_error_text(ec.value()))
                    : fill_in("gelen medya defteri okunamadı, kenara alındı: {}", aside.string()));
}

}  // namespace

fs::path incoming_ledger_path(const fs::path& data_folder) { return data_folder / kLedgerFileName; }

// nullopt refuses the whole ledger. A missing section leaves its field at the default, but one
// that is present with the wrong type, null included, does not pass.
std::optional<Defter> parse_incoming_ledger(std::string_view bytes) {
  const auto parsed = parse_strict_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& top = *parsed;
  Defter defter;
  if (auto it = top.find("surum"); it != top.end()) {
    std::uint64_t surum = 0;
    // The limit matches the 8-bit field: without it, 256 would be stored as 0.
    if (!read_unsigned(*it, 255, surum)) return std::nullopt;
    defter.surum = static_cast<std::uint8_t>(surum);
  }
  if (auto it = top.find("kaynaklar"); it != top.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json& k : *it) {
      app::Kaynak kaynak;
      if (!k.is_object() || !read_text(k, "yol", kaynak.yol) ||
          !read_u64(k, "eklendi", kaynak.eklendi))
        return std::nullopt;
      defter.kaynaklar.push_back(std::move(kaynak));
    }
  }
  if (auto it = top.find("bilinen"); it != top.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [path, v] : it->items()) {
      auto imza = read_imza(v);
      if (!imza) return std::nullopt;
      defter.bilinen.emplace(path, *imza);
    }
  }
  if (auto it = top.find("adaylar"); it != top.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [path, v] : it->items()) {
      auto aday = read_aday(v);
      if (!aday) return std::nullopt;
      defter.adaylar.emplace(path, std::move(*aday));
    }
  }
  return defter;
}

Defter load_incoming_ledger(const fs::path& ledger) {
  std::error_code ec;
  // Looks at the entry itself, so a link whose target is gone counts as present and is moved
  // aside. No entry at all gives an empty ledger without a warning.
  if (!fs::exists(fs::symlink_status(ledger, ec))) return {};
  const auto bytes = read_whole_file(ledger);
  if (bytes)
    if (auto defter = parse_incoming_ledger(*bytes)) return std::move(*defter);
  keep_aside(ledger);
  return {};
}

nlohmann::ordered_json incoming_source_json(const app::Kaynak& kaynak) {
  return nlohmann::ordered_json(kaynak);
}

nlohmann::ordered_json incoming_sources_json(const std::vector<app::Kaynak>& kaynaklar) {
  return nlohmann::ordered_json(kaynaklar);
}

nlohmann::ordered_json incoming_candidate_json(const app::Aday& aday) {
  return nlohmann::ordered_json(aday);
}

std::string serialize_incoming_ledger(const Defter& defter) {
  nlohmann::ordered_json out;
  out["surum"] = defter.surum;
  out["kaynaklar"] = incoming_sources_json(defter.kaynaklar);
  // Set to an object explicitly, because an empty map would otherwise be written as null, which
  // parsing refuses. Fill bilinen before "adaylar" is added: ordered_json keeps its members in a
  // vector, so a new key can move them and leave this reference dangling.
  auto& bilinen = out["bilinen"] = nlohmann::ordered_json::object();
  for (const auto& [path, imza] : defter.bilinen) bilinen[path] = imza;
  auto& adaylar = out["adaylar"] = nlohmann::ordered_json::object();
  for (const auto& [path, aday] : defter.adaylar) adaylar[path] = incoming_candidate_json(aday);
  // With replace, a path holding invalid UTF-8 is written with replacement characters instead of
  // making dump throw; such a path reads back changed.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool save_incoming_ledger(const fs::path& ledger, const Defter& defter) {
  const std::string bytes = serialize_incoming_ledger(defter);
  fs::path temp = ledger;
  // "x.json" becomes "x.json.tmp" in the same folder, which keeps the rename within one file
  // system.
  temp.replace_extension("json.tmp");
  const auto fail = [](const std::string& why) {
    write_log_line(kLogWarning, fill_in("gelen medya defteri yazılamadı: {}", why));
    return false;
  };
  // O_TRUNC clears what a failed earlier save left behind. The 0600 mode applies only when the
  // file is created.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(temp.string() + ": " + os_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying a write that makes no progress could loop
    // forever.
    if (n <= 0) {
      // Saved before close, which may change errno.
      const int e = errno;
      ::close(fd);
      return fail(temp.string() + ": " + os_error_text(e));
    }
    // A write may take only part of the bytes; the next round goes on from there.
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a power cut leaves the old ledger or the
  // whole new one, never a torn file under the ledger's name.
  auto synced = sync_file_durably(fd);
  ::close(fd);
  // From here back, a failure leaves the old ledger untouched and at most a temporary file behind.
  if (!synced) return fail(temp.string() + ": " + synced.error());
  std::error_code ec;
  fs::rename(temp, ledger, ec);
  if (ec) return fail(ledger.string() + ": " + os_error_text(ec.value()));
  // Flushes the folder so that the rename itself lasts; the result doesn't affect the return
  // value.
  sync_path_durably(ledger.parent_path());
  return true;
}

}  // namespace corvak::gelen_medya
