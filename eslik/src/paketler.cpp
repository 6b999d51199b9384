/*
 * Runs the life of the single open package: a phone's request builds or reuses it, its catalogue
 * is served with current file facts, the phone's receipt is applied once, and closing removes its
 * folder. A request holds build_lock from start to end but takes the state lock only for short
 * spans, so building and hashing do not block other users of the state, and what was seen earlier
 * is checked again afterwards. Opening and closing change the store in memory, save paket.json and
 * undo the change if the save fails.
 */
#include "eslik/src/paketler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "eslik/src/veri.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Answers a request for a new package with 409. find_open_package uses the same code with 403, for
// a phone that names another phone's package.
ApiError other_phone_open() {
  return {"başka bir telefonda açık paket var", "paket_baska_telefonda", 409};
}

fs::path package_folder(const PackageStore& store, std::string_view id) {
  return store.folder / "paketler" / std::string(id);
}

// Cleanup only: a folder that is missing or cannot be removed does not change the caller's result.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::expected<std::optional<std::vector<std::int64_t>>, std::string> read_id_list(
    const StrictRecord& r) {
  const json* v = r.find("klipler");
  // A missing or null list is an empty optional, while [] is a present list without entries.
  // request_package later treats the two alike.
  if (!v || v->is_null()) return std::optional<std::vector<std::int64_t>>();
  if (!v->is_array()) return std::unexpected(json_invalid_type(*v, "a sequence"));
  std::vector<std::int64_t> out;
  for (const auto& e : *v) {
    auto id = StrictRecord::value_as<std::int64_t>(e);
    if (!id) return std::unexpected(id.error());
    out.push_back(*id);
  }
  return std::optional<std::vector<std::int64_t>>(std::move(out));
}

std::expected<PaketIstegi, std::string> read_request(std::string_view body) {
  auto value = read_strict_json(body);
  if (!value) return std::unexpected(value.error());
  auto r = StrictRecord::of(*value, "struct PaketIstegi");
  if (!r) return std::unexpected(r.error());
  // Fields that are missing or null keep the defaults of PaketIstegi, so an empty JSON object is a
  // complete request.
  PaketIstegi p;
  if (const json* k = r->find("kalite"); k && !k->is_null())
    CORVAK_TRY_INTO(p.kalite, read_kalite(*k));
  if (const json* k = r->find("kapsam"); k && !k->is_null())
    CORVAK_TRY_INTO(p.kapsam, read_kapsam(*k));
  CORVAK_TRY_INTO(p.klasor, r->optional<std::int64_t>("klasor"));
  CORVAK_TRY_INTO(p.klipler, read_id_list(*r));
  return p;
}

// Steps of a new package between its folder and its record.
struct PreparedPackage {
  std::string id;
  fs::path folder;
  fs::path veri;
};

struct BuiltPackage {
  PaketKaydi record;
  Katalog katalog;
};

// Runs without the state lock. On failure the folder may be partly filled, and removing it is the
// caller's job. The record comes back without its telefon, which the caller sets before storing
// it.
std::expected<BuiltPackage, ApiError> build_new_package(CompanionContext& context,
                                                        const PaketIstegi& request,
                                                        const PreparedPackage& prepared) {
  // Taken before the host gathers anything, so the opening time is not later than the content. The
  // same value is handed back to the host when the receipt is applied.
  const auto acilis = static_cast<std::int64_t>(context.clock());
  auto built = context.host->build_package(request, prepared.veri);
  if (!built) return std::unexpected(internal_error(built.error()));
  Katalog& katalog = built->katalog;
  // Serves two checks. Insertion finds duplicates, so ids 4, 7, 4 fail at the third clip, and the
  // finished set then tells whether each requested clip is in the catalogue.
  std::unordered_set<std::int64_t> ids;
  for (const auto& clip : katalog.klipler)
    if (!ids.insert(clip.id).second)
      return std::unexpected(
          internal_error("katalogda klip " + std::to_string(clip.id) + " iki kez"));
  if (request.klipler)
    for (std::int64_t id : *request.klipler)
      if (!ids.contains(id))
        return std::unexpected(bad_request("klip " + std::to_string(id) + " kapsamda değil"));
  // Comes after the check of requested clips, so naming a clip that an empty catalogue lacks is a
  // bad request rather than an empty scope.
  if (katalog.klipler.empty())
    return std::unexpected(ApiError{"aktarılacak klip yok", "kapsam_bos", 409});
  std::vector<VeriDosyasi> veriler;
  for (const auto& name : built->veri_adlari) {
    auto described = describe_data_file(prepared.veri, name);
    if (!described) return std::unexpected(described.error());
    veriler.push_back(std::move(*described));
  }
  katalog.surum = kPaketSurumu;
  katalog.paket = prepared.id;
  katalog.mac = context.mac_id;
  katalog.mac_adi = context.host->mac_display_name();
  katalog.acilis = acilis;
  katalog.kalite = request.kalite;
  katalog.veriler = std::move(veriler);
  // Readiness changes as copies are made, so zeros are stored and serve_package_catalogue counts
  // afresh for each answer.
  katalog.hazir_bayt = 0;
  katalog.hazir_sayisi = 0;
  auto text = write_catalogue(katalog);
  if (!text) return std::unexpected(internal_error(text.error()));
  // The catalogue reaches the disk before the caller saves the record, so paket.json does not name
  // a new package whose catalogue is still unwritten.
  if (auto w = replace_companion_file(prepared.folder / "katalog.json", *text); !w)
    return std::unexpected(internal_error("katalog yazılamadı: " + w.error()));
  PaketKaydi record;
  record.id = prepared.id;
  record.acilis = acilis;
  record.kalite = request.kalite;
  record.kapsam = request.kapsam;
  // The ids are copied before the catalogue is moved out in the return. This list later decides
  // which clips of a receipt belong to the package.
  for (const auto& clip : katalog.klipler) record.klipler.push_back(clip.id);
  return BuiltPackage{std::move(record), std::move(katalog)};
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream out;
  // An empty file sets the fail flag on out, not on in, so it is returned as empty text and left
  // for the catalogue reader to judge.
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return out.str();
}

}  // namespace

std::expected<PaketIstegi, ApiError> read_package_request(std::string_view body) {
  // A request without a body is valid and means the defaults; it must not reach the JSON reader,
  // which needs a value.
  if (body.empty()) return PaketIstegi{};
  auto read = read_request(body);
  if (!read) return std::unexpected(bad_request("JSON okunamadı: " + read.error()));
  return std::move(*read);
}

std::expected<void, ApiError> close_open_package(PackageStore& store, CompanionHost& host) {
  if (!store.acik) return {};
  // The record is set aside so that a failed save can put it back, leaving the catalogue, the
  // cache and the folder as they were. Only after the saved file no longer names the package is
  // its folder removed. Closing when nothing is open succeeds.
  PaketKaydi closed = std::move(*store.acik);
  store.acik.reset();
  if (auto saved = save_package_state(store); !saved) {
    store.acik = std::move(closed);
    return std::unexpected(saved.error());
  }
  store.katalog.reset();
  if (auto facts = store.facts->lock()) (*facts)->clear();
  remove_folder(package_folder(store, closed.id));
  host.queue_phone_copies({});
  return {};
}

std::expected<Katalog, ApiError> load_package_catalogue(PackageStore& store,
                                                        std::string_view package_id) {
  // The kept catalogue is used only if it belongs to this id; otherwise it is read from disk and
  // kept for the next call. Callers get a copy, so filling in file facts does not alter the stored
  // one.
  if (store.katalog && store.katalog->paket == package_id) return *store.katalog;
  const auto path = package_folder(store, package_id) / "katalog.json";
  auto text = read_whole_file(path);
  if (!text)
    return std::unexpected(
        internal_error("katalog okunamadı (" + path.string() + "): " + text.error()));
  auto katalog = read_catalogue(*text);
  if (!katalog)
    return std::unexpected(
        internal_error("katalog bozuk (" + path.string() + "): " + katalog.error()));
  // Copied into the store first, because the next line moves the contents away to the caller.
  store.katalog = *katalog;
  return std::move(*katalog);
}

std::optional<DosyaBilgi> file_facts(const std::optional<CompanionHost::LocatedFile>& located,
                                     FileFactsCache& cache) {
  if (!located) return std::nullopt;
  struct stat st {};
  // A file that has vanished or is not a regular file has no facts, which the catalogue shows as
  // null instead of failing as a whole.
  if (::stat(located->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A digest supplied by the host is used as it stands, which avoids both the cache and the
  // reading of the file.
  if (located->sha256) return DosyaBilgi{size, *located->sha256};
  const std::int64_t ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Size and time are part of the key, so a file whose size or time changes misses its old entry
  // and is hashed again. Two seconds and 5 ns give 2000000005; times before 1970 are raised to 0.
  FileFactsKey key{located->path, size, std::max<std::int64_t>(ns, 0)};
  if (auto facts = cache.lock()) {
    if (auto it = (*facts)->find(key); it != (*facts)->end()) return DosyaBilgi{size, it->second};
  }
  // Hashed without the lock: another request may hash the same file meanwhile.
  auto digest = file_sha256_hex(located->path);
  if (!digest) return std::nullopt;
  // Two requests may have hashed the same file, so the later one simply overwrites the entry. If
  // the cache cannot be locked, the digest is still returned.
  if (auto facts = cache.lock()) (*facts)->insert_or_assign(std::move(key), *digest);
  return DosyaBilgi{size, std::move(*digest)};
}

std::expected<Katalog, ApiError> serve_package_catalogue(CompanionContext& context,
                                                         const std::string& phone_id,
                                                         std::string_view package_id) {
  Katalog katalog;
  Kalite kalite = Kalite::Kucuk;
  // A shared pointer is copied out so that the cache stays alive and usable after the state lock
  // is released.
  std::shared_ptr<FileFactsCache> facts;
  {
    auto state = lock_companion_state(context);
    if (!state) return std::unexpected(state.error());
    auto open = find_open_package((*state)->store, phone_id, package_id);
    if (!open) return std::unexpected(open.error());
    kalite = (*open)->kalite;
    auto loaded = load_package_catalogue((*state)->store, package_id);
    if (!loaded) return std::unexpected(loaded.error());
    katalog = std::move(*loaded);
    facts = (*state)->store.facts;
  }
  // Counting starts from zero and includes only clips whose Kopya file was found. Copies of 100
  // and 250 bytes plus one missing give a count of 2 and a total of 350; the Resim files are not
  // counted.
  katalog.hazir_bayt = 0;
  katalog.hazir_sayisi = 0;
  using ClipFile = CompanionHost::ClipFile;
  for (auto& clip : katalog.klipler) {
    clip.kopya =
        file_facts(context.host->locate_clip_file(clip.id, ClipFile::Kopya, kalite), *facts);
    clip.resim =
        file_facts(context.host->locate_clip_file(clip.id, ClipFile::Resim, kalite), *facts);
    if (clip.kopya) {
      ++katalog.hazir_sayisi;
      katalog.hazir_bayt += clip.kopya->bayt;
    }
  }
  return katalog;
}

std::expected<Katalog, ApiError> request_package(CompanionContext& context,
                                                 const std::string& phone_id,
                                                 std::string_view body) {
  auto read = read_package_request(body);
  if (!read) return std::unexpected(read.error());
  PaketIstegi request = std::move(*read);
  // An empty list is taken as no list, so it asks for the whole scope rather than for nothing.
  if (request.klipler && request.klipler->empty()) request.klipler.reset();

  // Taken before the state lock and held to the end, so two requests cannot build at once. Code
  // that needs both locks must keep this order to avoid a deadlock.
  std::lock_guard build(context.build_lock);
  PreparedPackage prepared;
  {
    auto state = lock_companion_state(context);
    if (!state) return std::unexpected(state.error());
    CompanionState& s = **state;
    // A phone that repeats its request while its package has no receipt gets that package back.
    // The send window and the scope are then not consulted, so a retry works after the window has
    // closed.
    const bool own_open =
        s.store.acik && s.store.acik->telefon == phone_id && !s.store.acik->alinan;
    if (!own_open) {
      if (!s.send_open)
        return std::unexpected(
            ApiError{"Mac'te iPhone'a gönder penceresi açık değil", "gonderim_kapali", 409});
      // The scope chosen on the Mac replaces the phone's, folder included. The folder check below
      // has to follow, because this step can both set and clear the folder id.
      if (s.mac_scope) {
        request.kapsam = s.mac_scope->kapsam;
        request.klasor = s.mac_scope->klasor;
      }
      if (request.kapsam == Kapsam::Klasor && !request.klasor)
        return std::unexpected(bad_request("klasör kapsamında klasör kimliği yok"));
    }
    // A package with a receipt is finished, whichever phone it belongs to, and makes room for the
    // new one. Afterwards acik is empty and the last branch below creates the next package.
    if (s.store.acik && s.store.acik->alinan) {
      CORVAK_TRY(close_open_package(s.store, *context.host));
    }
    if (s.store.acik && s.store.acik->telefon == phone_id) {
      // Only the id is set here. The folder stays empty, and that is what tells the code below to
      // skip the build.
      prepared.id = s.store.acik->id;
    } else if (s.store.acik) {
      return std::unexpected(other_phone_open());
    } else {
      auto bytes = random_bytes16();
      if (!bytes) return std::unexpected(internal_error(bytes.error()));
      prepared.id = hex_encode(*bytes);
      prepared.folder = package_folder(s.store, prepared.id);
      prepared.veri = prepared.folder / "veri";
      std::error_code ec;
      fs::create_directories(prepared.veri, ec);
      if (ec) return std::unexpected(internal_error("paket klasörü açılamadı: " + ec.message()));
    }
  }
  if (!prepared.folder.empty()) {
    auto built = build_new_package(context, request, prepared);
    if (!built) {
      remove_folder(prepared.folder);
      return std::unexpected(built.error());
    }
    built->record.telefon = phone_id;
    // Copied before the record moves into the store, since the host needs the ids after the lock
    // is released.
    std::vector<std::int64_t> clips = built->record.klipler;
    {
      auto state = lock_companion_state(context);
      if (!state) {
        remove_folder(prepared.folder);
        return std::unexpected(state.error());
      }
      PackageStore& store = (*state)->store;
      // The state lock was free during the build, so the earlier finding that no package is open
      // is tested again before the store is written.
      if (store.acik) {
        remove_folder(prepared.folder);
        return std::unexpected(other_phone_open());
      }
      // The record must be in the store for the save to include it. If the save fails, both the
      // record and the folder are taken back; the catalogue is kept only after success.
      store.acik = std::move(built->record);
      if (auto saved = save_package_state(store); !saved) {
        store.acik.reset();
        remove_folder(prepared.folder);
        return std::unexpected(saved.error());
      }
      store.katalog = std::move(built->katalog);
    }
    context.host->queue_phone_copies(clips);
  }
  // New and reused packages are answered the same way. The state lock is taken afresh, so a
  // package closed in the meantime ends in the not-found error.
  return serve_package_catalogue(context, phone_id, prepared.id);
}

std::expected<void, ApiError> close_package_route(CompanionContext& context,
                                                  const std::string& phone_id,
                                                  std::string_view package_id) {
  auto state = lock_companion_state(context);
  if (!state) return std::unexpected(state.error());
  // Ownership is settled under the same lock as the close, so the package cannot change between
  // the two.
  auto open = find_open_package((*state)->store, phone_id, package_id);
  if (!open) return std::unexpected(open.error());
  return close_open_package((*state)->store, *context.host);
}

// Needs the state lock held by the caller. The flag in the result is true when the receipt was
// applied now and false when an earlier answer is repeated.
std::expected<std::pair<Makbuz, bool>, ApiError> receive_phone_receipt(CompanionState& state,
                                                                       const std::string& phone_id,
                                                                       std::string_view package_id,
                                                                       const Sonuc& sonuc,
                                                                       CompanionHost& host) {
  auto open = find_open_package(state.store, phone_id, package_id);
  if (!open) return std::unexpected(open.error());
  CORVAK_TRY(check_receipt(sonuc));
  const std::string digest = karma(sonuc);
  const PaketKaydi record = **open;
  // The digest identifies a repeated receipt, which gets its stored answer without touching the
  // host. A receipt with different content is applied and its answer replaces the stored one.
  if (record.alinan && record.alinan->karma == digest)
    return std::pair{record.alinan->makbuz, false};

  // Clips outside the package are kept from the host and reported back. With clips 1 and 2 in the
  // package, a receipt for 2 and 9 applies 2 and lists 9 as pakette_yok.
  const std::unordered_set<std::int64_t> in_package(record.klipler.begin(), record.klipler.end());
  std::vector<KlipSonucu> inside;
  std::vector<Gecersiz> outside;
  for (const auto& clip : sonuc.klipler) {
    if (in_package.contains(clip.id))
      inside.push_back(clip);
    else
      outside.push_back({clip.id, "pakette_yok"});
  }
  auto applied = host.apply_phone_receipt(sonuc.yeni_klasorler, inside, record.acilis);
  if (!applied) return std::unexpected(internal_error(applied.error()));
  Makbuz answer = std::move(*applied);
  answer.gecersizler.insert(answer.gecersizler.end(), outside.begin(), outside.end());
  // Orders the rejections by clip id. The sort is stable, so for the same clip the host's entries
  // stay ahead of those added here.
  std::ranges::stable_sort(answer.gecersizler, {}, &Gecersiz::klip);
  // Kept even when paket.json cannot be written: the receipt was applied, so
  // a repeat must get this answer rather than apply it twice.
  state.store.acik->alinan = Alinan{digest, answer};
  CORVAK_TRY(save_package_state(state.store));
  return std::pair{std::move(answer), true};
}

std::expected<Makbuz, ApiError> receipt_route(CompanionContext& context,
                                              const std::string& phone_id,
                                              std::string_view package_id, std::string_view body) {
  // The body is read before the state lock is taken, so a malformed one is refused without holding
  // up others.
  auto sonuc = read_receipt_body(body);
  if (!sonuc) return std::unexpected(sonuc.error());
  std::pair<Makbuz, bool> result;
  {
    auto state = lock_companion_state(context);
    if (!state) return std::unexpected(state.error());
    auto received = receive_phone_receipt(**state, phone_id, package_id, *sonuc, *context.host);
    if (!received) return std::unexpected(received.error());
    result = std::move(*received);
  }
  // The host is told after the lock is released, and only when the flag says the receipt was newly
  // applied, so a repeated answer does not trigger the call.
  if (result.second) context.host->receipt_applied(result.first);
  return std::move(result.first);
}

}  // namespace corvak::eslik
