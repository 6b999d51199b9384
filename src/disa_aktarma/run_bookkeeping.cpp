/*
 * Keeps the accounts of an export that may take several runs. Tallies of earlier runs are merged
 * with the last one so that a file delivered once is counted once, and their hash records are
 * indexed to recognise files already in place. The other helpers ask the disk and the transfer
 * registry what is still missing, what is already on the target or backup, and how many bytes
 * remain to be written. Sizes go through item_size, and targets through planned_target_path, so
 * the answers fit together.
 */
#include "disa_aktarma/run_bookkeeping.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "disa_aktarma/plan.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "transfer/export_file_ops.h"
#include "transfer/registry.h"
#include "transfer/target_checks.h"
#include "transfer/verified_records.h"

namespace corvak::disa_aktarma {
namespace fs = std::filesystem;

// A negative size counts as 0. Cast directly, -1 would become the largest 64-bit number and spoil
// every sum it enters.
std::uint64_t item_size(const PlanItem& item) {
  return item.size < 0 ? 0 : static_cast<std::uint64_t>(item.size);
}

std::string block_code_name(std::uint8_t code) {
  // The code is the index, so the order must not change: code 0 gives yer_yok and code 4 gives
  // dort_gb_siniri.
  static constexpr std::array<std::string_view, 9> kNames = {"yer_yok",
                                                             "hedef_kaynagin_icinde",
                                                             "baglanti_farkli_disk",
                                                             "baglanti_desteklenmiyor",
                                                             "dort_gb_siniri",
                                                             "hedef_ayni_birimde",
                                                             "hedef_yazilamiyor",
                                                             "hedef_gizlilik_izni",
                                                             "hedef_kart_kilitli"};
  // A code past the table is shown as its number, so 9 gives the text 9.
  return code < kNames.size() ? std::string(kNames[code]) : std::to_string(code);
}

// Later tallies overwrite earlier ones for the same path, so the list must run from oldest to
// newest. resumed is set by the mere presence of a tally, even one without hash records.
EarlierHashMaps index_earlier_hash_records(const std::vector<AktarmaSayaci>& earlier) {
  EarlierHashMaps maps;
  maps.resumed = !earlier.empty();
  for (const auto& tally : earlier) {
    for (const auto& k : tally.mhl_kayitlari) maps.primary[k.yol] = k.karma;
    for (const auto& k : tally.yedek_mhl) maps.backup[k.yol] = k.karma;
  }
  return maps;
}

void merge_hash_records(std::vector<Kayit>& list, const std::vector<Kayit>& more) {
  for (const auto& record : more) {
    // A known path keeps its place in the list and gets the newer record, so each incoming path
    // ends up with its latest hash.
    auto it = std::ranges::find(list, record.yol, &Kayit::yol);
    if (it != list.end())
      *it = record;
    else
      list.push_back(record);
  }
}

namespace {

// A file one run skipped and another delivered would otherwise stand in both lists; the delivery
// wins.
void drop_repeated(std::vector<TeslimKalemi>& skipped, const std::vector<TeslimKalemi>& delivered) {
  std::set<std::string> at;
  for (const auto& k : delivered) at.insert(k.new_path);
  std::erase_if(skipped, [&](const TeslimKalemi& k) { return at.contains(k.new_path); });
}

}  // namespace

// Walks the tallies from oldest to last, adding figures and lists but taking out what an earlier
// run already delivered. Say the first run moved a, b and c, and the last reports c and d as
// moved. c is found again, so the last adds 2 - 1 = 1 and the merged figure is 4, with c listed
// once.
AktarmaSayaci merge_delivery_tallies(const std::vector<AktarmaSayaci>& earlier,
                                     const AktarmaSayaci& last, const PlannedSizes& planned) {
  AktarmaSayaci merged;
  std::set<std::string> delivered_paths;
  std::vector<const AktarmaSayaci*> all;
  for (const auto& t : earlier) all.push_back(&t);
  all.push_back(&last);
  // Stops at 0, because an unsigned difference below it would wrap round to a huge count.
  const auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  for (const AktarmaSayaci* t : all) {
    std::uint64_t duplicates = 0, duplicate_bytes = 0;
    // A file an earlier run delivered that this run found in place by its
    // journalled hash: counted as delivered by both, it is one delivery.
    std::uint64_t found_again = 0, found_again_bytes = 0;
    // Entries whose file an earlier run delivered are left out, and counted.
    const auto take = [&](const std::vector<TeslimKalemi>& from, std::vector<TeslimKalemi>& into,
                          const std::set<std::string>& seen, std::uint64_t& repeats,
                          std::uint64_t& repeat_bytes, bool delivers) {
      for (const auto& k : from) {
        if (seen.contains(k.new_path)) {
          // A repeated ek entry is dropped from the list as well, but it lowers none of the
          // figures.
          if (!k.ek) {
            ++repeats;
            // A path without a planned size still counts as a repeat but takes no bytes off.
            if (auto it = planned.find(k.new_path); it != planned.end()) repeat_bytes += it->second;
          }
          continue;
        }
        into.push_back(k);
        if (delivers) delivered_paths.insert(k.new_path);
      }
    };
    // Skipped entries are taken before this tally's deliveries, so they are compared with earlier
    // runs alone.
    take(t->atlananlar, merged.atlananlar, delivered_paths, duplicates, duplicate_bytes, false);
    take(t->yan_atlananlar, merged.yan_atlananlar, delivered_paths, duplicates, duplicate_bytes,
         false);
    // A copy, because take adds to delivered_paths as it goes. Without it, yan_manifest entries
    // would also be checked against the manifest of their own run.
    const std::set<std::string> before = delivered_paths;
    take(t->manifest, merged.manifest, before, found_again, found_again_bytes, true);
    // Side files count in no figure.
    std::uint64_t side_again = 0, side_again_bytes = 0;
    take(t->yan_manifest, merged.yan_manifest, before, side_again, side_again_bytes, true);
    merge_hash_records(merged.mhl_kayitlari, t->mhl_kayitlari);
    merge_hash_records(merged.yedek_mhl, t->yedek_mhl);
    merged.moved += less(t->moved, found_again);
    merged.renamed += t->renamed;
    merged.verified += less(t->verified, found_again);
    merged.kaynak_kaldi += t->kaynak_kaldi;
    merged.ek_baglanan += t->ek_baglanan;
    merged.ek_kopyalanan += t->ek_kopyalanan;
    merged.skipped += t->skipped > duplicates ? t->skipped - duplicates : 0;
    merged.tasinan_bayt += less(t->tasinan_bayt, duplicate_bytes + found_again_bytes);
  }
  // How things ended is told by the last run alone: a clip that failed earlier may have been
  // delivered since, and must not be shown as failed.
  merged.failed = last.failed;
  merged.eksik_klipler = last.eksik_klipler;
  merged.hatali_dosyalar = last.hatali_dosyalar;
  merged.yedek_yazildi = last.yedek_yazildi;
  merged.yedek_basarisiz = last.yedek_basarisiz;
  merged.yol_yazilamadi = last.yol_yazilamadi;
  merged.yedek_hata = last.yedek_hata;
  merged.kopan_birim = last.kopan_birim;
  merged.yanit_vermiyor = last.yanit_vermiyor;
  merged.dolan_hedef = last.dolan_hedef;
  merged.yan_dosya_hatasi = last.yan_dosya_hatasi;
  merged.yedek_koptu = last.yedek_koptu;
  merged.durduruldu = last.durduruldu;
  // Done after the loop, once the deliveries of all runs are known, since a file skipped early may
  // have been delivered later.
  drop_repeated(merged.atlananlar, merged.manifest);
  drop_repeated(merged.yan_atlananlar, merged.yan_manifest);
  return merged;
}

// Trims the lists of a tally to files under root. The counts and the outcome fields are copied
// over as they are.
AktarmaSayaci keep_under_root(const AktarmaSayaci& tally, const fs::path& root) {
  AktarmaSayaci kept = tally;
  const auto outside = [&](const TeslimKalemi& k) {
    return !lies_under(fs::path(k.new_path), root);
  };
  std::set<std::string> kept_relative;
  // Hash records carry relative paths, so the delivered files that stay are noted in the same form
  // to be matched against them.
  const auto note = [&](const std::vector<TeslimKalemi>& list) {
    for (const auto& k : list)
      if (!outside(k)) kept_relative.insert(transfer::relative_path_text(k.new_path, root));
  };
  note(tally.manifest);
  note(tally.yan_manifest);
  for (auto* list : {&kept.manifest, &kept.atlananlar, &kept.yan_manifest, &kept.yan_atlananlar})
    std::erase_if(*list, outside);
  // Hash records are relative to the root they were made under: only those
  // naming a file kept above describe this root's files.
  const auto unknown = [&](const Kayit& k) { return !kept_relative.contains(k.yol); };
  std::erase_if(kept.mhl_kayitlari, unknown);
  std::erase_if(kept.yedek_mhl, unknown);
  return kept;
}

// Tells whether a file at the target can stand in for a source that is gone. The right size is
// required but not enough: an earlier hash record or a verified copy in the registry must speak
// for it. If the registry cannot be locked the answer is no.
bool move_target_vouched(const fs::path& target, const fs::path& root, std::uint64_t size,
                         const HashMap& earlier_primary) {
  const auto stamp = transfer::stamp_file(target);
  if (!stamp || stamp->boy != size) return false;
  if (earlier_primary.contains(transfer::relative_path_text(target, root))) return true;
  auto registry = transfer::transfer_registry().lock();
  return registry && transfer::job_has_verified_copy((*registry)->jobs, *stamp, size);
}

// The returned pointers point into items, so that vector must outlive them and stay unchanged.
std::vector<const PlanItem*> find_missing_sources(const std::vector<PlanItem>& items,
                                                  const fs::path& root, const std::string& mode,
                                                  const HashMap& earlier_primary) {
  std::vector<const PlanItem*> missing;
  for (const auto& item : items) {
    if (item.ek) continue;
    struct stat st {};
    // Any failure of stat counts as missing, including a folder that may not be entered.
    if (::stat(item.old_path.c_str(), &st) == 0) continue;
    if (mode == "move") {
      // After a move the source is gone by design. One clip can have several items, so a vouched
      // target of any item with the same file_id is enough.
      const bool moved_before = std::ranges::any_of(items, [&](const PlanItem& other) {
        return other.file_id == item.file_id &&
               move_target_vouched(planned_target_path(root, other), root, item_size(other),
                                   earlier_primary);
      });
      if (moved_before) continue;
    }
    missing.push_back(&item);
  }
  return missing;
}

// With 100 main bytes and 40 ek bytes, a copy needs 100 where the target can clone and 140 where
// it cannot. In link mode the ek bytes are never added.
std::uint64_t bytes_needed_on_target(const std::vector<const PlanItem*>& items,
                                     const fs::path& root, const std::string& mode) {
  std::uint64_t main = 0, extra = 0;
  for (const PlanItem* item : items) (item->ek ? extra : main) += item_size(*item);
  // The probe stands last so that the target is not touched when there are no ek bytes or the mode
  // is link.
  if (extra != 0 && mode != "link" && !probe_clone_support(root)) main += extra;
  return main;
}

std::uint64_t bytes_needed_on_target(const std::vector<PlanItem>& items, const fs::path& root,
                                     const std::string& mode) {
  std::vector<const PlanItem*> all;
  for (const auto& item : items) all.push_back(&item);
  return bytes_needed_on_target(all, root, mode);
}

// A file at the planned place is not enough; a job in the registry must have a verified backup
// matching its stamp and size. No file or no registry lock means false.
bool already_on_backup(const fs::path& backup_root, const PlanItem& item) {
  const auto stamp = transfer::stamp_file(planned_target_path(backup_root, item));
  if (!stamp) return false;
  auto registry = transfer::transfer_registry().lock();
  return registry && transfer::job_has_verified_backup((*registry)->jobs, *stamp, item_size(item));
}

bool over_fat_file_limit(const fs::path& target, std::uint64_t size) {
  // A size equal to the limit is already over it. Smaller files return here without asking the
  // volume for its type.
  if (size < kFatLimitBytes) return false;
  return transfer::target_file_system_type(target) == std::optional<std::string>("msdos");
}

// Each root comes before its own folders, and empty dirs are passed over, as they mean the root
// itself. Roots /T and /B with dirs a and an empty one give /T, /T/a, /B, /B/a.
std::vector<fs::path> next_check_paths(const fs::path& target_root,
                                       const std::optional<fs::path>& backup_root,
                                       const std::vector<std::string>& dirs) {
  std::vector<fs::path> out;
  const auto add = [&](const fs::path& root) {
    out.push_back(root);
    for (const auto& dir : dirs)
      if (!dir.empty()) out.push_back(root / dir);
  };
  add(target_root);
  if (backup_root) add(*backup_root);
  return out;
}

std::uint64_t files_at_target(const AktarmaSayaci& t) {
  // Skipped entries count too, side files included, because they are at the target just as the
  // delivered ones are.
  return t.manifest.size() + t.atlananlar.size() + t.yan_manifest.size() + t.yan_atlananlar.size();
}

}  // namespace corvak::disa_aktarma
