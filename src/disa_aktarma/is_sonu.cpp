/*
 * Writes what an export leaves behind once its files are through. export_job_end runs two halves
 * in order: export_target_end puts the ASC MHL lists and then the delivery log on the volumes, and
 * export_library_end stores the receipt and calls the catalogue. The second half runs only when
 * the first came back as Working, so an end that was left behind has no receipt yet. Writes on a
 * volume go through on_target, which may return before they are over, so they capture copies and
 * report through a shared ExportJobEnd.
 */
#include "disa_aktarma/is_sonu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <set>

#include "mhl/mhl.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "scan/read_ahead.h"
#include "transfer/export_file_ops.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The order is part of the format: an array receipt is read by these positions, and the indices
// given to take in read_one point here too. The names must match the keys makbuz_json writes.
// sonuc has to stay last, since only the last value may be missing.
constexpr std::array<std::string_view, 12> kReceiptKeys = {
    "id",    "hedef", "klasor_adi", "klip_sayisi", "toplam_bayt", "baslangic",
    "bitis", "kip",   "dogrulandi", "atlanan",     "hatali",      "sonuc"};

// Falls back to the whole path when there is no final name, so the receipt can still tell which
// target it was.
std::string final_name_or_whole(const fs::path& root) {
  auto name = mhl::root_final_name(root);
  return name ? *name : text_of(root);
}

template <typename T>
std::expected<T, std::string> field(const json& v, std::string_view key) {
  // get throws on a type it cannot convert. Caught here, an odd value in the ledger becomes an
  // error that names its key instead of an exception that ends the export's end.
  try {
    return v.get<T>();
  } catch (const std::exception&) {
    return std::unexpected(fill_in("{}: ters tür", key));
  }
}

// Gathers pointers to the values first, from an object by key or from an array by position, so
// that one set of checks and conversions serves both forms. The pointers lead into v and are used
// only while it lives.
std::expected<Makbuz, std::string> read_one(const json& v) {
  std::array<const json*, 12> values{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < kReceiptKeys.size(); ++i) {
      auto it = v.find(std::string(kReceiptKeys[i]));
      if (it != v.end()) values[i] = &*it;
    }
  } else if (v.is_array()) {
    // Values past the twelfth are ignored, and a short array leaves null pointers. An array of 11
    // values still reads, with the default sonuc; one of 10 fails with "eksik alan: hatali".
    for (std::size_t i = 0; i < v.size() && i < values.size(); ++i) values[i] = &v[i];
  } else {
    return std::unexpected("makbuz nesne ya da dizi değil");
  }
  // Stops before the last value, which may be missing. A key that is there but holds null passes
  // this check and fails on its type in take.
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (!values[i]) return std::unexpected(fill_in("eksik alan: {}", kReceiptKeys[i]));
  Makbuz m;
  std::expected<void, std::string> ok;
  // After the first failure the later calls do nothing, so the error names the first bad field and
  // a half-filled receipt is never returned.
  const auto take = [&]<typename T>(T& into, std::size_t i) {
    if (!ok) return;
    auto got = field<T>(*values[i], kReceiptKeys[i]);
    if (!got)
      ok = std::unexpected(got.error());
    else
      into = std::move(*got);
  };
  take(m.id, 0);
  take(m.hedef, 1);
  take(m.klasor_adi, 2);
  take(m.klip_sayisi, 3);
  take(m.toplam_bayt, 4);
  take(m.baslangic, 5);
  take(m.bitis, 6);
  take(m.kip, 7);
  take(m.dogrulandi, 8);
  take(m.atlanan, 9);
  take(m.hatali, 10);
  if (values[11])
    take(m.sonuc, 11);
  else
    m.sonuc = "tamamlandi";
  if (!ok) return std::unexpected(ok.error());
  return m;
}

// Builds the new list in memory and writes it to a temporary file that replaces the ledger by a
// rename. A write that fails on the way therefore leaves the ledger under its name as it was.
std::expected<void, std::string> store_receipt(const fs::path& folder, const Makbuz& receipt,
                                               std::int64_t secs) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fill_in("makbuz klasörü açılamadı: {}", ec.message()));
  const fs::path ledger = folder / kLedgerFile;
  std::vector<Makbuz> list;
  // Cleared so that an error left over from an earlier call is not reported as the reason the
  // ledger could not be read.
  errno = 0;
  if (auto text = read_whole_file(ledger)) {
    if (auto read = read_makbuz(*text)) {
      list = std::move(*read);
    } else {
      const fs::path aside = folder / fill_in("makbuzlar.json.bozuk-{}", secs);
      // An unreadable ledger is moved aside, not overwritten. If it cannot be moved the receipt is
      // given up, because going on would replace the only copy.
      if (::rename(ledger.c_str(), aside.c_str()) != 0)
        return std::unexpected(
            fill_in("bozuk makbuz defteri kenara alınamadı: {}", os_error_text(errno)));
      write_log_line(kLogWarning, "makbuz defteri okunamadı, kenara alındı");
    }
  } else if (fs::exists(ledger, ec)) {
    // The ledger is there but could not be read, so it may still hold good receipts. Going on with
    // the empty list would replace them all with this one.
    return std::unexpected(
        fill_in("makbuz defteri okunamadı: {}", os_error_text(errno ? errno : EIO)));
  }
  // Ids are made from whole seconds, so two exports ending in the same second share one, and the
  // later receipt takes the place of the earlier.
  std::erase_if(list, [&](const Makbuz& m) { return m.id == receipt.id; });
  list.insert(list.begin(), receipt);
  // With 20 receipts already kept, the new one in front makes 21 and the last is dropped.
  if (list.size() > kReceiptsKept) list.resize(kReceiptsKept);
  ojson out = ojson::array();
  for (const auto& m : list) out.push_back(makbuz_json(m));
  const std::string text = out.dump(2);

  auto temp = temp_name_beside(ledger);
  if (!temp) return std::unexpected(fill_in("makbuz yazılamadı: {}", temp.error().message()));
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fill_in("makbuz yazılamadı: {}", os_error_text(errno)));
  // Takes the error by value, since unlink may change errno before the message is made.
  const auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp->c_str());
    return std::unexpected(fill_in("makbuz yazılamadı: {}", os_error_text(err)));
  };
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from what is done. A return of 0
  // sets no errno and is reported as EIO.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename. The other way round, a power cut could leave
  // the ledger's name on a file whose contents never arrived.
  if (!sync_file_durably(fd)) {
    const int err = errno ? errno : EIO;
    ::close(fd);
    return fail(err);
  }
  ::close(fd);
  if (::rename(temp->c_str(), ledger.c_str()) != 0) return fail(errno);
  return {};
}

// Returns the error's text, or nothing when the list was written or had nothing new to say.
// failed_text has one placeholder, for the error; written_text has two, for the count and the
// manifest's path, in that order.
std::optional<std::string> write_hash_list(const fs::path& root, const std::vector<Kayit>& records,
                                           std::string_view failed_text,
                                           std::string_view written_text,
                                           const std::function<bool()>& still_wanted,
                                           bool leave_out_listed) {
  std::vector<mhl::MhlRecord> list;
  for (const auto& k : records) list.push_back({k.degistirilme, k.yol, k.karma, k.boyut});
  if (leave_out_listed) {
    list = mhl::records_not_listed(root, list);
    if (list.empty()) {
      write_log_line(kLogInfo,
                     "ASC MHL: kayıtların hepsi geçmişte zaten var, yeni nesil yazılmadı");
      return std::nullopt;
    }
  }
  // A writer the job left behind on a volume that stopped answering writes
  // nothing once it comes back: the job's resume writes the generation.
  auto written =
      mhl::write_mhl_manifest(root, list, static_cast<std::uint64_t>(wall_seconds()), std::nullopt,
                              mhl::mhl_ignore_patterns(root), "transfer", still_wanted);
  // Mismatches come back with a success as well as with an error, so they are logged before the
  // outcome is looked at. On their own they do not make this function return an error.
  const auto& mismatches = written ? written->failed : written.error().failed;
  for (const auto& m : mismatches)
    write_log_line(kLogError, fill_in("ASC MHL geçmişiyle uyuşmuyor ({}): önceki {}, şimdi {}",
                                      m.path, m.recorded, m.now));
  if (!written) {
    write_log_line(kLogWarning, fill_in(failed_text, written.error().message));
    return written.error().message;
  }
  write_log_line(kLogInfo, fill_in(written_text, records.size(),
                                   short_display_path(text_of(written->manifest))));
  return std::nullopt;
}

struct LogPlace {
  fs::path folder;
  std::string name;
};

// Chooses the log's folder and name. With a project folder given, it goes into the MHL folder
// under the target. Otherwise it goes to the deepest folder the delivered clips share: clips in
// /T/Gun1/A and /T/Gun1/B put it in /T/Gun1, while clips in /T/Gun1 and /T/Gun2 put it in /T under
// the fixed name.
LogPlace delivery_log_place(const ExportEndContext& c, const AktarmaSayaci& t) {
  if (c.project_folder_given) {
    auto name = mhl::root_final_name(c.target_root);
    return {c.target_root / mhl::kMhlFolder, fill_in("_Corvak_{}.csv", name.value_or("kayit"))};
  }
  std::optional<fs::path> common;
  for (const auto& k : t.manifest) {
    const fs::path parent = fs::path(k.new_path).parent_path();
    if (parent.empty()) continue;
    if (!common) {
      common = parent;
      continue;
    }
    // Compares whole path components, not characters: /T/Gun1 and /T/Gun10 narrow to /T, where a
    // text prefix would give /T/Gun1.
    fs::path narrowed;
    for (auto a = common->begin(), b = parent.begin();
         a != common->end() && b != parent.end() && *a == *b; ++a, ++b)
      narrowed /= *a;
    common = narrowed;
  }
  fs::path folder = c.target_root;
  // An empty common folder, or one outside the target, is not used: the log then stays in the
  // target's root.
  if (common && !common->empty() && lies_under(*common, c.target_root) &&
      !same_path(*common, c.target_root))
    folder = *common;
  if (same_path(folder, c.target_root)) return {folder, "_Corvak_kayit.csv"};
  auto name = mhl::root_final_name(folder);
  return {folder, fill_in("_Corvak_{}.csv", name.value_or("kayit"))};
}

// The fields stand in the order of the header's last line, so a column added or moved must change
// in both places.
std::string row_text(const std::vector<TeslimKalemi>& list, const fs::path& folder,
                     const std::string& stamp,
                     const std::map<std::int64_t, ClipDeliveryDetails>& details) {
  std::string out;
  for (const auto& k : list) {
    const auto it = details.find(k.file_id);
    const ClipDeliveryDetails none;
    // A clip without details keeps its row, with the last five columns empty.
    const ClipDeliveryDetails& d = it == details.end() ? none : it->second;
    const std::string fields[] = {stamp,      transfer::relative_path_text(k.new_path, folder),
                                  k.old_path, d.collections,
                                  d.decision, d.tags,
                                  d.markers,  d.note};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i) out += ',';
      out += mhl::csv_field(fields[i]);
    }
    out += '\n';
  }
  return out;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Header { Present, Missing };

// The rows (after the header when the file has none yet) written to an open
// log file, which is closed; false, and logged, when they could not be.
bool write_and_close(int fd, Header header, const std::string& rows) {
  const bool ok =
      (header == Header::Present || write_all(fd, kDeliveryLogHeader)) && write_all(fd, rows);
  // Kept before close, which may overwrite errno with its own result.
  const int err = errno;
  ::close(fd);
  if (!ok)
    write_log_line(kLogWarning,
                   fill_in("aktarma kaydı yazılamadı: {}", os_error_text(err ? err : EIO)));
  return ok;
}

// The log file written, or none when it could not be.
std::optional<fs::path> write_delivery_log(const LogPlace& place, const std::string& rows,
                                           const std::function<bool()>& still_wanted) {
  std::error_code ec;
  fs::create_directories(place.folder, ec);
  const fs::path file = place.folder / place.name;
  const auto existing = read_whole_file(file);
  // A file is ours only when it starts with the header byte for byte. One that could not be read
  // counts as ours too, and the open below then decides.
  const bool ours = !existing || (existing->size() >= kDeliveryLogHeader.size() &&
                                  std::string_view(*existing).substr(
                                      0, kDeliveryLogHeader.size()) == kDeliveryLogHeader);
  // Left behind while it waited on the target: the job's resume writes the rows.
  if (still_wanted && !still_wanted()) return std::nullopt;
  if (ours) {
    // O_APPEND puts the rows after those of earlier deliveries, which are never rewritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      write_log_line(kLogWarning, fill_in("aktarma kaydı yazılamadı: {}", os_error_text(errno)));
      return std::nullopt;
    }
    if (!write_and_close(fd, existing ? Header::Present : Header::Missing, rows))
      return std::nullopt;
    return file;
  }
  // Someone else's file lies at the log's name: it stays as it is, and the log
  // goes to a new file that no earlier one is replaced by.
  std::string stamp = mhl::mhl_time_text(wall_seconds());
  // Some file systems a target may use refuse a colon in a name, so 10:20:30 becomes 10-20-30.
  std::ranges::replace(stamp, ':', '-');
  const std::string stem = fill_in("_Corvak_kayit_{}", stamp);
  int fd = -1;
  fs::path alternative;
  // Tries the stem alone, then "stem 2.csv" up to "stem 999.csv". O_EXCL refuses a name that is
  // taken; any other error ends the loop, since another number would not help.
  for (int n = 1; n < 1000 && fd < 0; ++n) {
    alternative = place.folder / (n == 1 ? stem + ".csv" : fill_in("{} {}.csv", stem, n));
    fd = ::open(alternative.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    write_log_line(kLogWarning, fill_in("aktarma kaydı yazılamadı: {}", os_error_text(errno)));
    return std::nullopt;
  }
  if (!write_and_close(fd, Header::Missing, rows)) return std::nullopt;
  write_log_line(
      kLogInfo,
      fill_in("aktarma kaydı: hedefte bize ait olmayan bir dosya var, kayıt {} olarak yazıldı",
              short_display_path(text_of(alternative))));
  return alternative;
}

}  // namespace

// Also the mark by which write_delivery_log knows its own files. Changing a single byte makes the
// logs already on targets count as foreign, and their next rows go to a new file.
const std::string_view kDeliveryLogHeader =
    "# Bu dosyayi Corvak olusturdu. Hangi videonun nereden geldigini gosterir.\n"
    "# Karar, klasor, etiket ve notlar da burada - kurguya birlikte gecsin.\n"
    "# Her teslimat alta eklenir; eski satirlar silinmez.\n"
    "# Isaretler: klip icinde I/O ile secilen sahneler.\n"
    "# Silebilirsin - videolara zarar vermez.\n"
    "Teslim,Yeni ad,Eski konum,Klasor,Karar,Etiketler,Isaretler,Not\n";

ojson makbuz_json(const Makbuz& m) {
  ojson o = ojson::object();
  o["id"] = m.id;
  o["hedef"] = m.hedef;
  o["klasor_adi"] = m.klasor_adi;
  o["klip_sayisi"] = m.klip_sayisi;
  o["toplam_bayt"] = m.toplam_bayt;
  o["baslangic"] = m.baslangic;
  o["bitis"] = m.bitis;
  o["kip"] = m.kip;
  o["dogrulandi"] = m.dogrulandi;
  o["atlanan"] = m.atlanan;
  o["hatali"] = m.hatali;
  o["sonuc"] = m.sonuc;
  return o;
}

// One bad receipt fails the whole ledger. store_receipt then moves the file aside, while
// recent_exports shows an empty list and leaves the file alone.
std::expected<std::vector<Makbuz>, std::string> read_makbuz(std::string_view text) {
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed.is_array()) return std::unexpected("makbuz defteri dizi değil");
  std::vector<Makbuz> out;
  for (const auto& v : parsed) {
    auto one = read_one(v);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Compares components and drops empty and "." ones, so /T/A/ and /T/./A are both /T/A. It works on
// the text alone: ".." and symbolic links are not resolved, and case counts.
bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  std::vector<std::string> ca, cb;
  for (const auto& part : a)
    if (!part.empty() && part != ".") ca.push_back(part.native());
  for (const auto& part : b)
    if (!part.empty() && part != ".") cb.push_back(part.native());
  return ca == cb;
}

fs::path ledger_folder_path() { return app_support_dir() / kLedgerFolder; }

std::vector<Makbuz> recent_exports(const fs::path& ledger_folder) {
  const auto text = read_whole_file(ledger_folder / kLedgerFile);
  if (!text) return {};
  auto list = read_makbuz(*text);
  if (!list) return {};
  // Sorted again because the stored order is the order of insertion, which differs from the order
  // of end times if the clock was set back. Receipts with equal ends keep their stored order.
  std::ranges::stable_sort(*list,
                           [](const Makbuz& a, const Makbuz& b) { return a.bitis > b.bitis; });
  if (list->size() > kReceiptsKept) list->resize(kReceiptsKept);
  return std::move(*list);
}

TargetEnd export_target_end(const ExportEndContext& c, const AktarmaSayaci& t) {
  using transfer::TargetVerdict;
  // Without a runner the write happens here and now, and gets an empty still_wanted, which
  // write_delivery_log takes as yes.
  const auto on_target = [&c](const fs::path& on, ExportEndContext::EndWrite write) {
    if (!c.on_target) {
      write({});
      return TargetVerdict::Working;
    }
    return c.on_target(on, std::move(write));
  };
  TargetEnd out;
  // What the writes find; they may be left behind, so they own it with us.
  auto found = std::make_shared<ExportJobEnd>();
  out.hash_lists_written = c.hash_lists_written;
  if (!c.hash_lists_written) {
    if (!t.mhl_kayitlari.empty()) {
      out.left_behind =
          on_target(c.target_root, [found, root = c.target_root, records = t.mhl_kayitlari,
                                    resumed = c.resumed](const auto& still_wanted) {
            found->mhl_hatasi =
                write_hash_list(root, records, "ASC MHL yazılamadı: {}",
                                "ASC MHL yazıldı ({} kayıt): {}", still_wanted, resumed);
          });
      // found must not be read past this point, as the write left behind may still be filling it.
      if (out.left_behind != TargetVerdict::Working) return out;
    }
    if (c.backup_root && !t.yedek_mhl.empty()) {
      const auto verdict = on_target(
          *c.backup_root,
          [found, root = *c.backup_root, records = t.yedek_mhl](const auto& still_wanted) {
            found->yedek_mhl_hatasi =
                write_hash_list(root, records, "yedek diske ASC MHL yazılamadı: {}",
                                "yedek diske ASC MHL yazıldı ({} kayıt): {}", still_wanted, false);
          });
      if (verdict != TargetVerdict::Working) {
        // A backup that stops answering costs only its own list, so the reason is noted and the
        // delivery log still follows.
        const std::string why =
            verdict == TargetVerdict::NotAnswering
                ? fill_in("{} birimi {}", display_file_name(mount_point_of(*c.backup_root)),
                          std::string(scan::kNotAnswering))
                : std::string("durduruldu");
        write_log_line(kLogWarning, fill_in("yedek diske ASC MHL yazılamadı: {}", why));
        out.end.yedek_mhl_hatasi = why;
        // The user's stop ends the end's writes here, as at the target's
        // hash list: the job is stopped, and the delivery log is not begun.
        if (verdict == TargetVerdict::Stopped) {
          out.left_behind = verdict;
          return out;
        }
      }
    }
    // Says that this step is over, not that it succeeded: a list that failed is told by its error
    // text, and a later run given this flag does not try again.
    out.hash_lists_written = true;
  }
  out.end.mhl_hatasi = found->mhl_hatasi;
  // A reason set above wins, and found's member is then left unread, because the backup's writer
  // may still be setting it.
  if (!out.end.yedek_mhl_hatasi) out.end.yedek_mhl_hatasi = found->yedek_mhl_hatasi;

  const LogPlace place = delivery_log_place(c, t);
  std::vector<std::int64_t> ids;
  for (const auto& k : t.manifest) ids.push_back(k.file_id);
  // A clip may have several rows but is looked up once: 7, 3, 7 becomes 3, 7.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const auto details =
      c.row_lookup ? c.row_lookup(ids) : std::map<std::int64_t, ClipDeliveryDetails>{};
  const std::string stamp = mhl::mhl_time_text(wall_seconds());
  std::string rows = row_text(t.manifest, place.folder, stamp, details) +
                     row_text(t.yan_manifest, place.folder, stamp, details);
  out.left_behind =
      on_target(c.target_root, [found, place, rows = std::move(rows)](const auto& still_wanted) {
        if (auto written = write_delivery_log(place, rows, still_wanted))
          found->manifest = text_of(*written);
      });
  if (out.left_behind == TargetVerdict::Working) out.end.manifest = found->manifest;
  return out;
}

// One reading of the clock serves the id, the end time and the name of a ledger moved aside. A
// receipt that cannot be stored is noted in end, and the catalogue is still called.
void export_library_end(const ExportEndContext& c, const AktarmaSayaci& t, ExportJobEnd& end) {
  const std::int64_t secs = c.now ? c.now() : wall_seconds();
  Makbuz receipt{.id = fill_in("exp-{}", secs),
                 .hedef = text_of(c.target_root),
                 .klasor_adi = final_name_or_whole(c.target_root),
                 .klip_sayisi = t.moved,
                 .toplam_bayt = t.tasinan_bayt,
                 .baslangic = c.start_time,
                 .bitis = secs,
                 .kip = c.mode,
                 .dogrulandi = t.verified,
                 .atlanan = t.skipped,
                 .hatali = t.failed,
                 .sonuc = t.durduruldu || t.dolan_hedef ? "birakildi" : "tamamlandi"};
  if (auto stored = store_receipt(c.ledger_folder, receipt, secs); !stored) {
    write_log_line(kLogError, fill_in("dışa aktarma makbuzu yazılamadı: {}", stored.error()));
    end.makbuz_hatasi = stored.error();
  }
  if (c.catalogue_record) {
    auto answer = c.catalogue_record(t);
    end.kayit_hatasi = std::move(answer.kayit_hatasi);
    end.kalkan_klasorler = std::move(answer.kalkan_klasorler);
  }
}

std::optional<ExportJobEnd> export_job_end(const ExportEndContext& c, const AktarmaSayaci& t) {
  // A volume of the job was lost, so nothing is written, not even on the volumes that remain.
  if (t.kopan_birim) return std::nullopt;
  TargetEnd target = export_target_end(c, t);
  if (target.left_behind != transfer::TargetVerdict::Working) return std::nullopt;
  export_library_end(c, t, target.end);
  return std::move(target.end);
}

}  // namespace corvak::disa_aktarma
