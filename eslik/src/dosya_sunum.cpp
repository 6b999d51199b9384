/*
 * Finds the file behind a phone's request for a package's clip or data, and opens it for sending,
 * whole or as one byte range. The resolve functions check under the state lock that the package is
 * open for that phone and contains the item, then hand back a path. The serving step works from
 * that path without the lock and reports its result as 200, 206 or an ApiError. The open
 * descriptor travels in a shared FileBody, which closes it unless it was released.
 */
#include "eslik/src/dosya_sunum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "dil_kaydi/unicode.h"
#include "eslik/src/paketler.h"
#include "eslik/src/veri.h"

namespace corvak::eslik {
namespace {

ApiError bad_range() { return {"istenen aralık dosyada yok", "aralik_hatali", 416}; }

// Optional "+", then decimal digits within 64 bits unsigned.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow is refused, not clamped: 18446744073709551616, one past the 64-bit maximum, gives
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

// Leaves -1 behind so the destructor does nothing; the caller must close the returned descriptor.
int FileBody::release() { return std::exchange(fd, -1); }

std::optional<std::int64_t> parse_clip_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also refuses a second sign, as in "+-7", and guarantees that text is not empty for the front()
  // call below.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes "-" but not "+".
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::expected<std::filesystem::path, ApiError> resolve_clip_file(CompanionContext& context,
                                                                 const std::string& phone_id,
                                                                 std::string_view package_id,
                                                                 std::int64_t clip, bool picture) {
  // Held until the function returns, so locate_clip_file is also called under the state lock and
  // must not take it.
  auto state = lock_companion_state(context);
  if (!state) return std::unexpected(state.error());
  auto open = find_open_package((*state)->store, phone_id, package_id);
  if (!open) return std::unexpected(open.error());
  // Checked before the host is asked, so a clip outside the package gets 404 whether or not its
  // file exists.
  if (std::ranges::find((*open)->klipler, clip) == (*open)->klipler.end())
    return std::unexpected(ApiError{"bu klip pakette değil", "pakette_yok", 404});
  auto located = context.host->locate_clip_file(
      clip, picture ? CompanionHost::ClipFile::Resim : CompanionHost::ClipFile::Kopya,
      (*open)->kalite);
  // The clip belongs to the package but has no file yet, hence 409 and not 404.
  if (!located)
    return std::unexpected(ApiError{"Mac bu dosyayı henüz hazırlamadı", "hazir_degil", 409});
  return located->path;
}

std::expected<std::filesystem::path, ApiError> resolve_data_file(CompanionContext& context,
                                                                 const std::string& phone_id,
                                                                 std::string_view package_id,
                                                                 std::string_view name) {
  auto state = lock_companion_state(context);
  if (!state) return std::unexpected(state.error());
  PackageStore& store = (*state)->store;
  auto open = find_open_package(store, phone_id, package_id);
  if (!open) return std::unexpected(open.error());
  auto katalog = load_package_catalogue(store, package_id);
  if (!katalog) return std::unexpected(katalog.error());
  // The name becomes part of a path below, so it must pass the name check and also appear in the
  // package's own catalogue.
  const bool listed =
      data_file_name_ok(name) &&
      std::ranges::any_of(katalog->veriler, [&](const VeriDosyasi& v) { return v.ad == name; });
  if (!listed) return std::unexpected(ApiError{"pakette böyle bir veri yok", "yok", 404});
  return store.folder / "paketler" / std::string(package_id) / "veri" / std::string(name);
}

std::optional<std::string> range_header_value(const Headers& headers) {
  if (const std::string* value = find_header(headers, "range")) return *value;
  return std::nullopt;
}

// Accepts a single range with an explicit start; both ends are inclusive. For a size of 1000,
// "bytes=200-" gives 200–999 and "bytes=0-5000" is cut to 0–999, while "bytes=-500", "bytes=1000-"
// and lists give nullopt.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size) {
  value = dil_kaydi::unicode::trim_white(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  std::string_view rest = value.substr(6);
  const auto dash = rest.find('-');
  if (rest.find(',') != std::string_view::npos || dash == std::string_view::npos)
    return std::nullopt;
  auto start = range_number(dil_kaydi::unicode::trim_white(rest.substr(0, dash)));
  if (!start) return std::nullopt;
  const std::string_view end_text = dil_kaydi::unicode::trim_white(rest.substr(dash + 1));
  std::uint64_t end = 0;
  if (end_text.empty()) {
    if (size == 0) return std::nullopt;
    end = size - 1;
  } else {
    auto parsed = range_number(end_text);
    if (!parsed) return std::nullopt;
    // With size 0, size - 1 would wrap to the largest value; the check below then refuses any
    // start.
    end = size == 0 ? *parsed : std::min(*parsed, size - 1);
  }
  if (*start >= size || end < *start) return std::nullopt;
  return ByteRange{*start, end};
}

std::expected<FileAnswer, ApiError> serve_file(const std::filesystem::path& path,
                                               const std::optional<std::string>& range) {
  // Owns the descriptor from here on, so the error returns below close it without extra code.
  auto body = std::make_shared<FileBody>();
  body->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (body->fd < 0)
    return std::unexpected(
        ApiError{"dosya açılamadı: " + std::string(std::strerror(errno)), "hazir_degil", 409});
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file being sent even if the
  // path is replaced meanwhile.
  if (::fstat(body->fd, &st) != 0) return std::unexpected(internal_error(std::strerror(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Carries the full file size, also for a partial answer. The answer shares body, so the offset
  // and length set later reach it.
  FileAnswer answer{200, size, body};
  if (!range) {
    body->length = size;
    return answer;
  }
  auto wanted = parse_byte_range(*range, size);
  // A range that cannot be parsed and one outside the file both end here as 416.
  if (!wanted) return std::unexpected(bad_range());
  // Moves the descriptor to the first wanted byte, so reading can continue from its current
  // position.
  if (::lseek(body->fd, static_cast<off_t>(wanted->start), SEEK_SET) < 0)
    return std::unexpected(internal_error(std::strerror(errno)));
  answer.status = 206;
  body->offset = wanted->start;
  // Both ends are inclusive: 200–299 is 100 bytes.
  body->length = wanted->end - wanted->start + 1;
  return answer;
}

}  // namespace corvak::eslik
