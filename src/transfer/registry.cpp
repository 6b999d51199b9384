/*
 * Holds the list of transfer jobs in memory and mirrors changes to it as lines appended to each
 * job's journal. Reading the journals back folds those lines into jobs again, none of them live,
 * and the half-done ones are turned into status rows for the page. Functions that take a registry
 * or a job list leave locking to the caller; the others lock the shared registry themselves and do
 * nothing, or answer empty or false, when the lock cannot be had.
 */
#include "transfer/registry.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "runtime/files.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/transfer_volumes.h"

namespace corvak::transfer {
namespace fs = std::filesystem;

// The pointer leads into the jobs vector, so it is good only while the registry lock is held and
// no job is added or removed.
TransferJob* TransferRegistry::find(std::string_view id) {
  for (auto& job : jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

// First match in list order. A queued job is not live, and neither is a paused one that still
// awaits confirmation.
TransferJob* TransferRegistry::live_job() {
  for (auto& job : jobs) {
    if (job.is_live()) return &job;
  }
  return nullptr;
}

Guarded<TransferRegistry>& transfer_registry() {
  // Built on the first call, with the journal folder taken from the application's support folder;
  // a replay later overwrites the whole object, folder included.
  static Guarded<TransferRegistry> registry(
      TransferRegistry{app_support_dir() / std::string(kJournalFolder), {}, {}, 0});
  return registry;
}

bool any_live_transfer_job() {
  auto registry = transfer_registry().lock();
  return registry && std::ranges::any_of((*registry)->jobs, &TransferJob::is_live);
}

TransferJob new_transfer_job(std::string id, std::string komut, nlohmann::json args,
                             std::string hedef, std::int64_t baslangic) {
  TransferJob job;
  job.id = std::move(id);
  job.komut = std::move(komut);
  job.args = std::move(args);
  job.hedef = std::move(hedef);
  job.baslangic = baslangic;
  return job;
}

// With start 1700000000, process 42 and counter 0 the id is "1700000000-42-1". The counter
// separates jobs begun in the same second, the process number separates processes, and a negative
// start time is written as 0.
std::string next_job_id(TransferRegistry& registry, std::int64_t start_seconds) {
  registry.counter += 1;
  return std::to_string(start_seconds < 0 ? 0 : start_seconds) + "-" + std::to_string(::getpid()) +
         "-" + std::to_string(registry.counter);
}

void journal_set_extra(TransferRegistry& registry, std::string_view job_id,
                       const std::string& anahtar, const nlohmann::json& deger) {
  TransferJob* job = registry.find(job_id);
  if (job == nullptr) return;
  auto it = job->extras.find(anahtar);
  // A key not stored yet is written even when its value is null; only an equal stored value is
  // skipped.
  if (it != job->extras.end() && it->second == deger) return;
  job->extras[anahtar] = deger;
  append_journal_line(registry.journal_folder, job_id, satir::Ek{anahtar, deger});
}

void journal_store_value(std::string_view job_id, const nlohmann::json& deger) {
  auto registry = transfer_registry().lock();
  if (!registry) return;
  TransferJob* job = (*registry)->find(job_id);
  if (job == nullptr) return;
  // Values are not compared with earlier ones: a repeated value is kept twice, and the replay
  // restores the same order.
  job->values.push_back(deger);
  append_journal_line((*registry)->journal_folder, job_id, satir::Tur{deger});
}

std::optional<nlohmann::json> journal_get_extra(std::string_view job_id,
                                                const std::string& anahtar) {
  auto registry = transfer_registry().lock();
  if (!registry) return std::nullopt;
  const TransferJob* job = (*registry)->find(job_id);
  if (job == nullptr) return std::nullopt;
  auto it = job->extras.find(anahtar);
  if (it == job->extras.end()) return std::nullopt;
  return it->second;
}

std::vector<nlohmann::json> job_journal_values(std::string_view job_id) {
  auto registry = transfer_registry().lock();
  if (!registry) return {};
  const TransferJob* job = (*registry)->find(job_id);
  return job ? job->values : std::vector<nlohmann::json>{};
}

void journal_set_progress(std::uint64_t total) {
  auto registry = transfer_registry().lock();
  if (!registry) return;
  TransferJob* job = (*registry)->live_job();
  // An unset total never equals a number, so a first total of 0 is still recorded, while repeating
  // the same total adds no line.
  if (job == nullptr || job->toplam == total) return;
  job->toplam = total;
  append_journal_line((*registry)->journal_folder, job->id, satir::Toplam{total});
}

std::optional<std::int64_t> active_transfer_job() {
  auto registry = transfer_registry().lock();
  if (!registry) return std::nullopt;
  const TransferJob* job = (*registry)->live_job();
  if (job == nullptr) return std::nullopt;
  return job->baslangic;
}

namespace {

// Folds one journal line into the job. Lines must come in file order: files, folders and extras
// are keyed, so a later line replaces an earlier one, while "Tur" values pile up. The count of a
// state line goes out through last_biten because the caller weighs it against the files seen.
void apply_line(TransferJob& job, const Satir& line, std::uint64_t& last_biten) {
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, satir::BirimLine>) {
          add_job_volume(job, l.birim);
        } else if constexpr (std::is_same_v<L, satir::Dosya>) {
          job.primary[l.dosya.yol] = l.dosya;
        } else if constexpr (std::is_same_v<L, satir::Yedek>) {
          job.backup[l.dosya.yol] = l.dosya;
        } else if constexpr (std::is_same_v<L, satir::Toplam>) {
          job.toplam = l.toplam;
        } else if constexpr (std::is_same_v<L, satir::Klasor>) {
          job.folders[l.kaynak] = l.ad;
        } else if constexpr (std::is_same_v<L, satir::Hal>) {
          // Each state line replaces state, dropped volume and count together, so a later line
          // without a dropped volume clears the earlier one.
          job.hal = l.hal;
          job.kopan = l.kopan;
          last_biten = l.biten;
        } else if constexpr (std::is_same_v<L, satir::Ek>) {
          job.extras[l.anahtar] = l.deger;
        } else if constexpr (std::is_same_v<L, satir::Tur>) {
          job.values.push_back(l.deger);
        }
        // A second "bas" changes nothing.
      },
      line);
}

// A journal without a readable start may still hold the only record of the
// files an interrupted transfer verified: keep it aside instead of deleting it.
void set_journal_aside(const fs::path& file) {
  // Tries "x.jsonl.bozuk", then "x.jsonl.bozuk-1" up to "-99", never replacing a file set aside
  // before. Only a taken name leads to the next try; another error ends the loop with the second
  // warning. The new extension keeps later replays from reading the file again.
  for (int n = 0; n < 100; ++n) {
    fs::path aside = file;
    aside += n == 0 ? ".bozuk" : ".bozuk-" + std::to_string(n);
    auto moved = rename_no_replace(file, aside);
    if (moved) {
      write_log_line(kLogWarning, "başı okunamayan aktarım günlüğü kenara alındı: " +
                                      short_display_path(aside.string()));
      return;
    }
    if (moved.error().kind != FsError::Kind::AlreadyExists) break;
  }
  write_log_line(kLogWarning, "başı okunamayan aktarım günlüğü kenara alınamadı: " +
                                  short_display_path(file.string()));
}

}  // namespace

// Builds a registry from the ".jsonl" files of the journal folder without touching the shared one.
// A file that cannot be opened or read, or is not valid UTF-8, is skipped and stays where it is.
TransferRegistry read_transfer_journals(const fs::path& data_folder) {
  std::error_code ec;
  fs::remove(data_folder / "yarim-aktarim.json", ec);  // the old one-file format is never read
  TransferRegistry registry{data_folder / std::string(kJournalFolder), {}, {}, 0};

  // When the folder cannot be opened, ec is set, the loop does not run and the registry comes back
  // without jobs.
  fs::directory_iterator it(registry.journal_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path file = it->path();
    // The stem becomes the job id, which is why it must be valid UTF-8 too.
    if (file.extension() != ".jsonl" || !is_valid_utf8(file.stem().native())) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) continue;
    const std::string text = buf.str();
    if (!is_valid_utf8(text)) continue;

    const std::vector<Satir> lines = read_journal_lines(text);
    // The first line must be the start record, since command, arguments and target come from it
    // alone. Without one, a blank file is deleted and one with content is set aside.
    const satir::Bas* bas = lines.empty() ? nullptr : std::get_if<satir::Bas>(&lines.front());
    if (bas == nullptr) {
      if (trim_white(text).empty()) {
        fs::remove(file, ec);
        // The loop condition tests this same ec, so a failed delete left in it would end the walk
        // before the remaining journals.
        ec.clear();
      } else {
        set_journal_aside(file);
      }
      continue;
    }
    TransferJob job =
        new_transfer_job(file.stem().string(), bas->komut, bas->args, bas->hedef, bas->baslangic);
    // Only the starting state: a state line further down overrides it.
    if (bas->sirada) job.hal = TransferState::Sirada;
    std::uint64_t last_biten = 0;
    for (size_t i = 1; i < lines.size(); ++i) apply_line(job, lines[i], last_biten);
    // Files finished after the last state line show up only as their own records, hence the larger
    // number. With 12 primary records and a last count of 10 the job has 12; with none and a count
    // of 7 it has 7.
    job.biten = std::max<std::uint64_t>(job.primary.size(), last_biten);
    // A job last seen paused or queued waits for confirmation. Any other state, running included,
    // becomes Bekliyor, which the resume pass may restart unasked.
    if (job.hal == TransferState::Duraklatildi || job.hal == TransferState::Sirada) {
      job.onay_bekliyor = true;
    } else {
      job.hal = TransferState::Bekliyor;
    }
    registry.jobs.push_back(std::move(job));
  }
  for (const auto& job : registry.jobs) {
    write_log_line(kLogInfo, "yarım aktarım bulundu: " + job.komut + " → " +
                                 short_display_path(job.hedef) + " (" + std::to_string(job.biten) +
                                 " dosya tamamdı)");
  }
  return registry;
}

void replay_transfer_journals(const fs::path& data_folder) {
  // The files are read before the lock is taken, so it is held only for the move. The whole
  // registry is replaced: jobs, sweep folders and counter.
  TransferRegistry fresh = read_transfer_journals(data_folder);
  if (auto registry = transfer_registry().lock()) **registry = std::move(fresh);
}

// The resume pass compares these objects to decide whether the list has changed, so a field
// missing here would also not cause a new notice.
nlohmann::ordered_json serialize_transfer_status(const TransferStatus& s) {
  using ojson = nlohmann::ordered_json;
  ojson out;
  out["id"] = s.id;
  out["komut"] = s.komut;
  out["hedef"] = s.hedef;
  out["kopan"] = s.kopan;
  out["biten"] = s.biten;
  out["toplam"] = s.toplam;
  out["onay_bekliyor"] = s.onay_bekliyor;
  out["engel"] = s.engel;
  out["duraklatilmisti"] = s.duraklatilmisti;
  out["eksik"] = s.eksik;
  out["farkli"] = s.farkli;
  out["sirada"] = s.sirada;
  out["kaynak"] = s.kaynak;
  out["eksik_hedef"] = s.eksik_hedef;
  out["yanit_vermiyor"] = s.yanit_vermiyor;
  return out;
}

std::vector<TransferStatus> half_done_status_rows(
    const std::vector<TransferJob>& jobs,
    const std::function<VolumeFindings(const TransferJob&)>& check_volumes) {
  std::vector<TransferStatus> rows;
  // Jobs are appended as they are added, so walking backwards puts the last one first.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const TransferJob& job = *it;
    if (!job.is_half_done()) continue;
    TransferStatus s;
    s.id = job.id;
    s.komut = job.komut;
    s.hedef = job.hedef;
    s.kopan = job.kopan;
    s.biten = job.biten;
    s.toplam = job.toplam;
    s.onay_bekliyor = job.onay_bekliyor;
    s.engel = job.engel;
    s.duraklatilmisti = job.hal == TransferState::Duraklatildi;
    // An empty function is allowed; the volume fields then keep their defaults.
    if (check_volumes) {
      VolumeFindings f = check_volumes(job);
      s.eksik = std::move(f.eksik);
      s.farkli = std::move(f.farkli);
      s.eksik_hedef = f.eksik_hedef;
      s.yanit_vermiyor = f.yanit_vermiyor;
    }
    s.sirada = job.onay_bekliyor && job.hal == TransferState::Sirada;
    // The type check matters because get would throw on an extra that is not a string; such a row
    // simply has no kaynak.
    if (auto k = job.extras.find("kaynak_ad"); k != job.extras.end() && k->second.is_string()) {
      s.kaynak = k->second.get<std::string>();
    }
    rows.push_back(std::move(s));
  }
  return rows;
}

}  // namespace corvak::transfer
