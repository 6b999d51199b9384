/*
 * Keeps catalogue paths in step with the volumes behind them when cards share a mount path, return
 * to one or turn up at another. record_sightings drives it: under the lock files_to_compare lists
 * the paths worth checking, look_at_files reads their sizes with the lock released, and under a
 * second hold reconcile_volume_identity handles each sighting. The sizes link the two holds, so
 * files_to_compare must build its paths exactly as content_looks_same later looks them up. The
 * birimler table holds one row per path with the identity last seen there, and rewrites go through
 * move_catalogue_paths, which applies its updates together or not at all.
 */
#include "iceaktar/volume_reconcile.h"

#include <array>
#include <cctype>
#include <vector>

#include "iceaktar/file_looks.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

// Bounds the file looks per root, and with them the sample content_looks_same judges by.
constexpr std::int64_t kLargestFilesLooked = 24;

// A null, an empty text and one of blanks all count as no identity.
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// A failed prepare or bind gives an empty list and a failed step ends it early, so callers cannot
// tell a failure from having no more rows.
std::vector<std::string> query_texts(db::Connection& db, std::string_view sql,
                                     const std::string& a) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->bind(1, a)) return out;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    out.push_back(stmt->column_text(0));
  }
  return out;
}

// The largest catalogued files below the root with their sizes; none when
// the catalogue cannot be read.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> largest_files(
    db::Connection& db, const std::string& root) {
  // Comparing a prefix with its slash keeps "/media/a/CARD2" out of "/media/a/CARD", and "%" or
  // "_" in a name has no special meaning, as it would in a LIKE pattern.
  auto stmt = db.prepare(
      "SELECT path, size FROM files WHERE substr(path, 1, length(?1) + 1) = ?1 || '/' "
      "ORDER BY size DESC LIMIT ?2");
  if (!stmt || !stmt->bind(1, root) || !stmt->bind(2, kLargestFilesLooked)) return std::nullopt;
  std::vector<std::pair<std::string, std::int64_t>> files;
  for (;;) {
    auto more = stmt->step();
    // A list cut short would be too small a sample to judge by, so a failed step gives none at
    // all.
    if (!more) return std::nullopt;
    if (!*more) break;
    files.emplace_back(stmt->column_text(0), stmt->column_int64(1));
  }
  return files;
}

// The volumes set aside from this mount path that are not mounted themselves.
std::vector<std::string> asides_of(db::Connection& db, const std::string& mount_path) {
  // Matches names as separation_path builds them, such as "/media/a/CARD (12345678)"; the 2 is the
  // length of " (".
  auto asides = query_texts(
      db, "SELECT yol FROM birimler WHERE substr(yol, 1, length(?1) + 2) = ?1 || ' ('", mount_path);
  // A volume whose real name looks like "CARD (2)" is mounted under it, and its rows must stay
  // where they are.
  std::erase_if(asides, [](const std::string& aside) { return mount_table_lists(aside); });
  return asides;
}

struct StoredVolume {
  std::string uuid, ad, tur;
  std::int64_t son_gorulme = 0;
};

std::optional<StoredVolume> stored_identity(db::Connection& db, const std::string& mount_path) {
  // A row without a usable uuid gives nothing, so step A has no earlier card to set aside.
  auto stmt = db.prepare(
      "SELECT uuid, ad, tur, son_gorulme FROM birimler WHERE yol = ?1 AND uuid IS NOT NULL AND "
      "TRIM(uuid) <> ''");
  if (!stmt || !stmt->bind(1, mount_path)) return std::nullopt;
  auto more = stmt->step();
  if (!more || !*more) return std::nullopt;
  return StoredVolume{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                      stmt->column_int64(3)};
}

db::SqlResult<void> upsert_volume_row(db::Connection& db, const std::string& yol,
                                      const std::string& ad, const std::optional<std::string>& uuid,
                                      const std::string& tur, std::int64_t seen,
                                      bool keep_stored_uuid) {
  // With the stored uuid kept, a null leaves the old value in place but a real one replaces it.
  // Without that, the column takes whatever is passed.
  const std::string uuid_rule =
      keep_stored_uuid ? "uuid = COALESCE(excluded.uuid, birimler.uuid)" : "uuid = excluded.uuid";
  return db.execute(
      "INSERT INTO birimler (yol, ad, uuid, tur, son_gorulme) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(yol) DO UPDATE SET ad = excluded.ad, " +
          uuid_rule + ", tur = excluded.tur, son_gorulme = excluded.son_gorulme",
      yol, ad, uuid, tur, seen);
}

// Step A: another card at a known card's path sends the known card's rows aside.
std::int64_t separate_previous_card(db::Connection& db, const std::string& mount_path,
                                    const StoredVolume& stored) {
  // The new row keeps the old card's uuid, name and time last seen. asides_of finds it by its path
  // and follow_to_new_path by its uuid, so the clips can be recovered either way.
  const std::string aside = separation_path(mount_path, stored.uuid);
  auto moved = move_catalogue_paths(db, mount_path, aside);
  const auto failed = [&](const std::string& error) {
    write_log_line(kLogError,
                   fill_in("aynı adlı başka kart: eski kartın klipleri ayrılamadı ({}): {}",
                           mount_path, error));
  };
  if (!moved) {
    failed(moved.error().message);
    return 0;
  }
  // Without clips moved there is nothing to bring back, so no row is written for the aside path.
  if (*moved == 0) return 0;
  if (auto row = upsert_volume_row(db, aside, stored.ad, stored.uuid, stored.tur,
                                   stored.son_gorulme, false);
      !row) {
    failed(row.error().message);
    return 0;
  }
  write_log_line(kLogInfo,
                 fill_in("{} başka bir karta ait: önceki kartın {} klibi {} adına ayrıldı",
                         mount_path, *moved, aside));
  return *moved;
}

// Step C: a card that was set aside is back at its path.
std::int64_t bring_back_separated(db::Connection& db, const std::string& mount_path,
                                  const FoundSizes& found) {
  std::int64_t total = 0;
  for (const auto& aside : asides_of(db, mount_path)) {
    // An aside matches by name alone, which says nothing about which card is in now; the file
    // sizes decide.
    if (!content_looks_same(db, aside, mount_path, found)) continue;
    auto moved = move_catalogue_paths(db, aside, mount_path);
    if (!moved) {
      write_log_line(kLogError, fill_in("ayrılmış satırlar geri alınamadı ({}): {}", aside,
                                        moved.error().message));
      continue;
    }
    write_log_line(kLogInfo, fill_in("{}: aynı disk {} olarak takılı; {} klip yerine döndü", aside,
                                     mount_path, *moved));
    total += *moved;
    // Clips whose target path was taken stay behind in the move. The aside's row goes only once
    // none are left, as asides_of needs it to find them again.
    auto left = db.query_int64(
        "SELECT COUNT(*) FROM files WHERE substr(path, 1, length(?1) + 1) = ?1 || '/'", aside);
    if (left && *left == 0) (void)db.execute("DELETE FROM birimler WHERE yol = ?1", aside);
  }
  return total;
}

// Step D: the same volume was known under another mount path.
std::int64_t follow_to_new_path(db::Connection& db, const std::string& mount_path,
                                const std::string& uuid) {
  std::int64_t total = 0;
  std::vector<std::string> others;
  if (auto stmt = db.prepare("SELECT yol FROM birimler WHERE uuid = ?1 AND yol <> ?2");
      stmt && stmt->bind(1, uuid) && stmt->bind(2, mount_path)) {
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      others.push_back(stmt->column_text(0));
    }
  }
  // True when the path is itself a volume's root and not a folder inside one. Both ends must pass,
  // so rows are moved from whole volume to whole volume.
  const auto is_volume_root = [](const std::string& p) {
    const auto root = volumes_root_of_path(p);
    return root && *root == fs::path(p).lexically_normal();
  };
  for (const auto& other : others) {
    // With the other path still mounted, two volumes share a uuid or one is mounted twice. Its
    // clips can be reached where they are, so they are not moved.
    if (!is_volume_root(other) || !is_volume_root(mount_path) || mount_table_lists(other)) continue;
    auto moved = move_catalogue_paths(db, other, mount_path);
    if (!moved) {
      write_log_line(kLogError, fill_in("disk yolu taşınamadı ({} → {}): {}", other, mount_path,
                                        moved.error().message));
      continue;
    }
    if (*moved > 0) {
      write_log_line(kLogInfo, fill_in("disk yeni yolda: {} → {}, {} klip taşındı", other,
                                       mount_path, *moved));
      total += *moved;
    }
  }
  (void)db.execute("DELETE FROM birimler WHERE uuid = ?1 AND yol <> ?2", uuid, mount_path);
  return total;
}

// The facts of a volume by its entry in the mount table where it has one, so
// a volume that does not answer keeps no one waiting.
DiskFacts facts_of_mount_point(const fs::path& path) {
  const auto mount = mount_at(read_mounts(), path);
  return mount ? read_disk_info(*mount) : read_disk_info(path);
}

}  // namespace

// Gives nothing for a disk image or a path without a last part, such as "/" or one ending in a
// slash. The name comes from the path and the kind from whether the disk is removable.
std::optional<VolumeIdentity> volume_kind_and_name(const fs::path& path) {
  const DiskFacts facts = facts_of_mount_point(path);
  if (facts.disk_image) return std::nullopt;
  const fs::path name = path.lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return VolumeIdentity{utf8_lossy(name.native()), facts.identity,
                        facts.removable ? "kart" : "disk"};
}

// Takes the first eight ASCII letters and digits: "1234-5678-9ABC" gives "/media/a/CARD
// (12345678)". The same uuid leads to the same path each time, and a short one gives a shorter
// tag.
std::string separation_path(const std::string& mount_path, const std::string& uuid) {
  std::string tag;
  for (const char c : uuid) {
    if (tag.size() == 8) break;
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      tag += c;
  }
  return mount_path + " (" + tag + ")";
}

// At least four fifths of the largest files must be found with their catalogued size: of 24, 20
// hits pass (100 >= 96) and 19 do not (95 < 96); of 3, all must hit. A root without catalogued
// files is never the same. Rows skipped below still count as examined, so they weigh against a
// match.
bool content_looks_same(db::Connection& db, const std::string& old_root,
                        const std::string& new_root, const FoundSizes& found) {
  const auto largest = largest_files(db, old_root);
  if (!largest) return false;
  std::int64_t hits = 0;
  for (const auto& [path, size] : *largest) {
    if (!path.starts_with(old_root)) continue;  // another case or form: not that file
    // "/media/a/CARD (12345678)/DCIM/1.mp4" is looked up as "/media/a/CARD/DCIM/1.mp4". A file
    // missing from the map is simply no hit.
    const auto at = found.find(new_root + path.substr(old_root.size()));
    if (at != found.end() && at->second == size) ++hits;
  }
  const auto examined = static_cast<std::int64_t>(largest->size());
  return examined > 0 && hits * 5 >= examined * 4;
}

db::SqlResult<std::int64_t> move_catalogue_paths(db::Connection& db, const std::string& from,
                                                 const std::string& to) {
  // A savepoint also works inside a transaction that is already open. Rolling back to it leaves it
  // on the stack, which is why roll_back releases it too.
  CORVAK_TRY(db.exec("SAVEPOINT corvak_islem"));
  const auto roll_back = [&] { (void)db.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem"); };
  struct Target {
    const char* verb;
    const char* table;
    const char* column;
  };
  // In files and sources a row whose new path breaks a uniqueness rule is left at its old path and
  // the rest still move. In trashed such a clash fails the whole move.
  static constexpr std::array<Target, 4> kTargets{{{"OR IGNORE", "files", "path"},
                                                   {"OR IGNORE", "sources", "path"},
                                                   {"", "trashed", "original_path"},
                                                   {"", "trashed", "trash_path"}}};
  std::int64_t files_moved = 0;
  for (const auto& t : kTargets) {
    const std::string col = t.column;
    // From "/m/CARD" to "/m/CARD1", the row "/m/CARD/a.mp4" keeps its text from character 8,
    // "/a.mp4", and becomes "/m/CARD1/a.mp4". A row equal to the root keeps nothing and becomes
    // the new root.
    const std::string sql = fill_in(
        "UPDATE {} {} SET {} = ?2 || substr({}, length(?1) + 1) WHERE ({} = ?1 OR "
        "substr({}, 1, length(?1) + 1) = ?1 || '/')",
        t.verb, t.table, col, col, col, col);
    if (auto done = db.execute(sql, from, to); !done) {
      roll_back();
      return std::unexpected(done.error());
    }
    // Read straight after the files update, since the next update overwrites the count. Rows of
    // the other tables are not in the result.
    if (std::string_view(t.table) == "files") files_moved = db.changes();
  }
  if (auto released = db.exec("RELEASE corvak_islem"); !released) {
    roll_back();
    return std::unexpected(released.error());
  }
  return files_moved;
}

// Mirrors the comparisons of reconcile_volume_identity: the mount path's own files if the uuid
// changed (step A), and those of each aside (step C). The paths are written as they would be on
// the volume mounted now, whatever root the catalogue has them under.
std::vector<std::string> files_to_compare(db::Connection& db, const Sighting& sighting) {
  std::vector<std::string> files;
  const auto add = [&](const std::string& old_root) {
    const auto largest = largest_files(db, old_root);
    if (!largest) return;
    for (const auto& [path, size] : *largest)
      if (path.starts_with(old_root))
        files.push_back(sighting.mount_path + path.substr(old_root.size()));
  };
  if (!blank(sighting.uuid))
    if (auto stored = stored_identity(db, sighting.mount_path);
        stored && stored->uuid != *sighting.uuid)
      add(sighting.mount_path);
  for (const auto& aside : asides_of(db, sighting.mount_path)) add(aside);
  return files;
}

// A path for which regular_files reports nothing gets no entry and so counts as a miss.
FoundSizes look_at_files(const std::vector<std::string>& files) {
  FoundSizes found;
  for (const auto& [path, facts] : regular_files(files)) found.emplace(path, facts.size);
  return found;
}

// The order matters. A reads the stored uuid before B overwrites it, and clears the path of
// another card's clips before C brings the returning card's clips there. D comes last and needs an
// identity to search by.
std::int64_t reconcile_volume_identity(db::Connection& db, const Sighting& sighting,
                                       std::int64_t last_seen, const FoundSizes& found) {
  const std::string& mount_path = sighting.mount_path;
  std::int64_t moved = 0;
  std::optional<std::string> carried = blank(sighting.uuid) ? std::nullopt : sighting.uuid;
  // A: the identity behind the mount path changed.
  if (carried) {
    if (auto stored = stored_identity(db, mount_path); stored && stored->uuid != *carried) {
      // Read again because the sighting may be older than the card in the slot now. If no identity
      // can be read, nothing is set aside or followed, and B keeps the stored uuid.
      const auto fresh = facts_of_mount_point(mount_path).identity;
      carried = blank(fresh) ? std::nullopt : fresh;
      if (carried && *carried != stored->uuid) {
        // Both roots are the mount path: the sizes catalogued there against those of the files
        // there now. On a match the clips stay and B records the new uuid.
        if (content_looks_same(db, mount_path, mount_path, found)) {
          write_log_line(
              kLogInfo,
              fill_in("{}: disk kimliği değişti ama içerik aynı; aynı disk sayıldı", mount_path));
        } else {
          moved += separate_previous_card(db, mount_path, *stored);
        }
      }
    }
  }
  // B: the sighting; an absent uuid never erases a stored one.
  (void)upsert_volume_row(db, mount_path, sighting.name, carried, sighting.kind, last_seen, true);
  // C and D.
  moved += bring_back_separated(db, mount_path, found);
  if (carried) moved += follow_to_new_path(db, mount_path, *carried);
  return moved;
}

// The sizes are read between two holds because a slow card would otherwise block everyone who
// needs the catalogue. The second hold reads the catalogue afresh, and a file added in between has
// no size and counts as a miss.
std::expected<std::int64_t, std::string> record_sightings(Guarded<db::Connection>& catalogue,
                                                          const std::vector<Sighting>& sightings,
                                                          std::int64_t last_seen) {
  std::vector<std::string> files;
  {
    auto db = catalogue.lock();
    if (!db) return std::unexpected(db.error());
    for (const Sighting& s : sightings)
      for (std::string& f : files_to_compare(**db, s)) files.push_back(std::move(f));
  }
  const FoundSizes found = look_at_files(files);
  auto db = catalogue.lock();
  if (!db) return std::unexpected(db.error());
  std::int64_t moved = 0;
  for (const Sighting& s : sightings) moved += reconcile_volume_identity(**db, s, last_seen, found);
  return moved;
}

}  // namespace corvak::iceaktar
