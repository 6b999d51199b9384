/*
 * Turns the open package's record into JSON and back, finds it for a phone, and replaces files on
 * disk durably. Reading runs from strict text parsing through StrictRecord to typed fields, with
 * nested readers for the receipt, and stops at the first error. Saving runs the other way: the
 * store's record is copied into a DiskteDurum, rendered as text and swapped in for paket.json. The
 * store is not locked here, so the functions that take one rely on the caller's lock; the
 * temporary-name counter is atomic and needs none.
 */
#include "eslik/src/paket.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/files.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Reads all or nothing: the first element of the wrong type ends the call with its error, and no
// partial list is returned. An empty array is a valid empty list.
template <typename T>
std::expected<std::vector<T>, std::string> read_list(const json& v) {
  if (!v.is_array()) return std::unexpected(json_invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const auto& e : v) {
    auto item = StrictRecord::value_as<T>(e);
    if (!item) return std::unexpected(item.error());
    out.push_back(*item);
  }
  return out;
}

}  // namespace

// The words written here must be ones that read_kalite accepts, or a saved record could not be
// loaded again.
std::string_view kalite_text(Kalite k) { return k == Kalite::Orta ? "orta" : "kucuk"; }

std::string_view kapsam_text(Kapsam k) {
  switch (k) {
    case Kapsam::Bekleyenler:
      return "bekleyenler";
    case Kapsam::Klasor:
      return "klasor";
    // Tumu is handled by the default. A further scope needs its own case here and its own branch
    // in read_kapsam to survive a save and a load.
    default:
      return "tumu";
  }
}

std::expected<Kalite, std::string> read_kalite(const json& v) {
  // The type is tested first because get_ref throws on a value that is not a string, while this
  // reader reports errors as results. The match is exact, including case.
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum Kalite"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "kucuk") return Kalite::Kucuk;
  if (s == "orta") return Kalite::Orta;
  return std::unexpected("unknown variant `" + s + "`, expected `kucuk` or `orta`");
}

std::expected<Kapsam, std::string> read_kapsam(const json& v) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum Kapsam"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "tumu") return Kapsam::Tumu;
  if (s == "bekleyenler") return Kapsam::Bekleyenler;
  if (s == "klasor") return Kapsam::Klasor;
  return std::unexpected("unknown variant `" + s +
                         "`, expected one of `tumu`, `bekleyenler`, `klasor`");
}

ojson makbuz_json(const Makbuz& m) {
  ojson out;
  out["uygulanan"] = m.uygulanan;
  out["ayni"] = m.ayni;
  // Created before the loop so that an empty list is still written as []. Without this the key
  // would be missing, and read_makbuz requires it; the same holds for klasor_eslesme.
  out["gecersizler"] = ojson::array();
  for (const auto& g : m.gecersizler)
    out["gecersizler"].push_back(ojson{{"klip", g.klip}, {"sebep", g.sebep}});
  out["klasor_eslesme"] = ojson::array();
  for (const auto& [gecici, id] : m.klasor_eslesme)
    out["klasor_eslesme"].push_back(ojson::array({gecici, id}));
  out["mac_tuttu"] = m.mac_tuttu;
  return out;
}

ojson paket_kaydi_json(const PaketKaydi& p) {
  ojson out;
  out["id"] = p.id;
  out["telefon"] = p.telefon;
  out["acilis"] = p.acilis;
  out["kalite"] = kalite_text(p.kalite);
  out["kapsam"] = kapsam_text(p.kapsam);
  out["klipler"] = p.klipler;
  // A package without a receipt is written with an explicit null, which read_paket_kaydi treats
  // like a missing key.
  if (p.alinan) {
    ojson alinan;
    alinan["karma"] = p.alinan->karma;
    alinan["makbuz"] = makbuz_json(p.alinan->makbuz);
    out["alinan"] = std::move(alinan);
  } else {
    out["alinan"] = nullptr;
  }
  return out;
}

std::expected<Makbuz, std::string> read_makbuz(const json& v) {
  auto r = StrictRecord::of(v, "struct Makbuz");
  if (!r) return std::unexpected(r.error());
  Makbuz m;
  CORVAK_TRY_INTO(m.uygulanan, r->required<std::uint32_t>("uygulanan"));
  CORVAK_TRY_INTO(m.ayni, r->required<std::uint32_t>("ayni"));
  json list;
  CORVAK_TRY_INTO(list, r->required<json>("gecersizler"));
  if (!list.is_array()) return std::unexpected(json_invalid_type(list, "a sequence"));
  for (const auto& e : list) {
    auto g = StrictRecord::of(e, "struct Gecersiz");
    if (!g) return std::unexpected(g.error());
    Gecersiz item;
    CORVAK_TRY_INTO(item.klip, g->required<std::int64_t>("klip"));
    CORVAK_TRY_INTO(item.sebep, g->required<std::string>("sebep"));
    m.gecersizler.push_back(std::move(item));
  }
  CORVAK_TRY_INTO(list, r->required<json>("klasor_eslesme"));
  if (!list.is_array()) return std::unexpected(json_invalid_type(list, "a sequence"));
  for (const auto& e : list) {
    std::vector<std::int64_t> pair;
    CORVAK_TRY_INTO(pair, read_list<std::int64_t>(e));
    // The length is checked before the two elements are indexed. An entry [5] is refused with
    // "invalid length 1, expected a tuple of size 2".
    if (pair.size() != 2)
      return std::unexpected("invalid length " + std::to_string(pair.size()) +
                             ", expected a tuple of size 2");
    m.klasor_eslesme.emplace_back(pair[0], pair[1]);
  }
  // The one optional key of the receipt: when missing, the list stays empty. A null is still
  // refused, because read_list accepts only an array.
  if (const json* tuttu = r->find("mac_tuttu"))
    CORVAK_TRY_INTO(m.mac_tuttu, read_list<std::int64_t>(*tuttu));
  return m;
}

std::expected<PaketKaydi, std::string> read_paket_kaydi(const json& v) {
  auto r = StrictRecord::of(v, "struct PaketKaydi");
  if (!r) return std::unexpected(r.error());
  PaketKaydi p;
  CORVAK_TRY_INTO(p.id, r->required<std::string>("id"));
  CORVAK_TRY_INTO(p.telefon, r->required<std::string>("telefon"));
  CORVAK_TRY_INTO(p.acilis, r->required<std::int64_t>("acilis"));
  // Looked up by hand because the value goes to its own reader, so the missing-field error has to
  // be made here as well.
  const json* kalite = r->find("kalite");
  if (!kalite) return std::unexpected(std::string("missing field `kalite`"));
  CORVAK_TRY_INTO(p.kalite, read_kalite(*kalite));
  const json* kapsam = r->find("kapsam");
  if (!kapsam) return std::unexpected(std::string("missing field `kapsam`"));
  CORVAK_TRY_INTO(p.kapsam, read_kapsam(*kapsam));
  const json* klipler = r->find("klipler");
  if (!klipler) return std::unexpected(std::string("missing field `klipler`"));
  CORVAK_TRY_INTO(p.klipler, read_list<std::int64_t>(*klipler));
  if (const json* alinan = r->find("alinan"); alinan && !alinan->is_null()) {
    auto a = StrictRecord::of(*alinan, "struct Alinan");
    if (!a) return std::unexpected(a.error());
    Alinan out;
    CORVAK_TRY_INTO(out.karma, a->required<std::string>("karma"));
    const json* makbuz = a->find("makbuz");
    if (!makbuz) return std::unexpected(std::string("missing field `makbuz`"));
    CORVAK_TRY_INTO(out.makbuz, read_makbuz(*makbuz));
    p.alinan = std::move(out);
  }
  return p;
}

std::expected<DiskteDurum, std::string> read_diskte_durum(std::string_view text) {
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(value.error());
  auto r = StrictRecord::of(*value, "struct DiskteDurum");
  if (!r) return std::unexpected(r.error());
  DiskteDurum d;
  // The version is passed on as it was read; comparing it with kPaketSurumu is left to the caller.
  CORVAK_TRY_INTO(d.surum, r->required<std::uint32_t>("surum"));
  if (const json* acik = r->find("acik"); acik && !acik->is_null())
    CORVAK_TRY_INTO(d.acik, read_paket_kaydi(*acik));
  return d;
}

std::string diskte_durum_text(const DiskteDurum& d) {
  ojson out;
  out["surum"] = d.surum;
  out["acik"] = d.acik ? paket_kaydi_json(*d.acik) : ojson(nullptr);
  // dump throws when a string is not valid UTF-8, so callers must be ready for a JSON exception,
  // as save_package_state is.
  return out.dump(2);
}

std::expected<const PaketKaydi*, ApiError> find_open_package(const PackageStore& store,
                                                             std::string_view phone_id,
                                                             std::string_view package_id) {
  // The id is compared before the owner, so a wrong id gives 404 and only the right id from
  // another phone gives 403. The returned pointer leads into store.acik and is good only until
  // that is reset or replaced.
  if (!store.acik || store.acik->id != package_id)
    return std::unexpected(ApiError{"böyle açık bir paket yok", "paket_yok", 404});
  if (store.acik->telefon != phone_id)
    return std::unexpected(ApiError{"bu paket başka bir telefonda", "paket_baska_telefonda", 403});
  return &*store.acik;
}

std::expected<void, ApiError> save_package_state(const PackageStore& store) {
  // With no open package this saves a null acik, which is how a close is recorded. The store
  // itself is not changed, so a caller that altered it beforehand has to undo that when the save
  // fails.
  DiskteDurum d{kPaketSurumu, store.acik};
  std::string text;
  try {
    text = diskte_durum_text(d);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(internal_error(e.what()));
  }
  if (auto w = replace_companion_file(store.folder / "paket.json", text); !w)
    return std::unexpected(internal_error("paket kaydı yazılamadı: " + w.error()));
  return {};
}

namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::string errno_text(int e) { return std::strerror(e); }

std::expected<void, std::string> write_and_flush(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered: of 10 bytes it may accept 6, and the next round
  // offers the remaining 4. An interrupted call is repeated. A result of zero ends the loop with
  // an error, since repeating it could go on forever.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) return std::unexpected(std::string("dosyaya bayt yazılamadı"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return sync_file_durably(fd);
}

}  // namespace

std::expected<void, std::string> replace_companion_file(const std::filesystem::path& target,
                                                        std::string_view bytes) {
  const std::uint64_t n = temp_counter.fetch_add(1);
  // The process id fills the upper half and the counter the lower, so processes and calls get
  // different names. Process 1 with counter 2 gives 100000002 in hexadecimal. The longest name is
  // 44 characters and fits the buffer.
  const std::uint64_t tag = (static_cast<std::uint64_t>(::getpid()) << 32) | n;
  const auto folder = target.parent_path();
  char name[64];
  std::snprintf(name, sizeof name, ".corvak-eslik-%llx.corvak-gecici",
                static_cast<unsigned long long>(tag));
  // The temporary shares the target's folder because rename cannot move a file between file
  // systems.
  const auto temp = folder / name;
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  // O_EXCL makes the call fail if the name is taken. That return comes before the cleanup below,
  // so a file that this call did not create is not removed.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_and_flush(fd, bytes);
  // close comes first in the condition so that the descriptor is released even after a failed
  // write; its own error counts only if there was none before. The rename then runs only for a
  // fully written and flushed file, so readers find either the old content or the new.
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0)
    written = std::unexpected(errno_text(errno));
  if (!written) {
    // A temporary left behind would pile up beside the companion files.
    ::unlink(temp.c_str());
    return written;
  }
  // Flushing the folder makes the rename itself last through a power loss. A bare file name has no
  // folder part, so the current directory is used.
  sync_path_durably(folder.empty() ? std::filesystem::path(".") : folder);
  return {};
}

}  // namespace corvak::eslik
