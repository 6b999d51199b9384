/*
 * Draws tagged clips to ask the user about and stores the answers that come back. An answer passes
 * through read_cevap, which parses the JSON, then answer_rows, which checks the words and flattens
 * them into question and answer pairs, then save_answers, which replaces the clip's rows in
 * sense_olcum. draw_measurement_sample works from the same table: a clip with answers is no longer
 * a candidate, and its chips count towards the tallies that steer the next draw. Clips are taken
 * from one tagging version at a time.
 */
#include "sense/olcum.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "db/each_row.h"
#include "db/savepoint.h"
#include "dil_kaydi/ui_language.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"
#include "sense/scene_sense.h"

namespace corvak::sense {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Measured however few clips carry them, unlike subjects, which have to reach kLeastSubjectClips
// first.
constexpr std::array<std::string_view, 6> kFixedChips = {
    "sense_yakin", "sense_genis", "sense_selfie", "sense_drone", "sense_ic", "sense_dis"};
// A subject needs this many tagged clips before it is measured.
constexpr std::int64_t kLeastSubjectClips = 3;

using db::each_row;

template <typename T>
std::expected<T, std::string> field_as(const nlohmann::json& v) {
  return StrictRecord::value_as<T>(v);
}

std::string length_text(std::size_t got, std::string_view expected) {
  return fill_in("invalid length {}, expected {}", got, expected);
}

// Accepts either a pair such as ["sense_konu_x", true] or an object with "anahtar" and "dogru".
// Only shape and types are checked here; whether the key names a known subject is decided in
// answer_rows.
std::expected<KonuCevabi, std::string> read_konu(const nlohmann::json& v) {
  KonuCevabi out;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(length_text(v.size(), "struct KonuCevabi with 2 elements"));
    auto key = field_as<std::string>(v[0]);
    if (!key) return std::unexpected(key.error());
    auto right = field_as<bool>(v[1]);
    if (!right) return std::unexpected(right.error());
    return KonuCevabi{std::move(*key), *right};
  }
  if (!v.is_object()) return std::unexpected(json_invalid_type(v, "struct KonuCevabi"));
  auto record = StrictRecord::of(v, "KonuCevabi");
  if (!record) return std::unexpected(record.error());
  auto key = record->required<std::string>("anahtar");
  if (!key) return std::unexpected(key.error());
  auto right = record->required<bool>("dogru");
  if (!right) return std::unexpected(right.error());
  return KonuCevabi{std::move(*key), *right};
}

// The first bad item fails the whole list, so a partly read answer is never passed on. An empty
// array is valid and gives no subjects.
std::expected<std::vector<KonuCevabi>, std::string> read_konular(const nlohmann::json& v) {
  if (!v.is_array()) return std::unexpected(json_invalid_type(v, "a sequence"));
  std::vector<KonuCevabi> out;
  for (const auto& item : v) {
    auto one = read_konu(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

std::string yes_no(bool v) { return v ? "evet" : "hayir"; }

}  // namespace

// The bare prefix is not a key: at least one character must follow it.
bool is_subject_chip_key(std::string_view key) {
  return key.size() > kSubjectChipPrefix.size() && key.starts_with(kSubjectChipPrefix);
}

// Takes the positional array form or the object form. In both, mekan and kadraj are required and
// the rest may be missing. Their words are not checked until answer_rows.
std::expected<Cevap, std::string> read_cevap(const nlohmann::json& value) {
  Cevap out;
  if (value.is_array()) {
    // Field order: mekan, kadraj, selfie, drone, konular, rastgele; the
    // trailing ones may be left off.
    if (value.size() < 2 || value.size() > 6)
      return std::unexpected(length_text(value.size(), "struct Cevap with 6 elements"));
    auto mekan = field_as<std::string>(value[0]);
    if (!mekan) return std::unexpected(mekan.error());
    auto kadraj = field_as<std::string>(value[1]);
    if (!kadraj) return std::unexpected(kadraj.error());
    out.mekan = std::move(*mekan);
    out.kadraj = std::move(*kadraj);
    bool* flags[] = {&out.selfie, &out.drone};
    // Index 2 fills selfie and 3 fills drone. An array of three elements runs the loop once and
    // leaves drone at its default.
    for (std::size_t i = 2; i < std::min<std::size_t>(value.size(), 4); ++i) {
      auto flag = field_as<bool>(value[i]);
      if (!flag) return std::unexpected(flag.error());
      *flags[i - 2] = *flag;
    }
    if (value.size() > 4) {
      auto konular = read_konular(value[4]);
      if (!konular) return std::unexpected(konular.error());
      out.konular = std::move(*konular);
    }
    if (value.size() > 5) {
      auto random = field_as<bool>(value[5]);
      if (!random) return std::unexpected(random.error());
      out.rastgele = *random;
    }
    return out;
  }
  if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct Cevap"));
  auto record = StrictRecord::of(value, "Cevap");
  if (!record) return std::unexpected(record.error());
  auto mekan = record->required<std::string>("mekan");
  if (!mekan) return std::unexpected(mekan.error());
  auto kadraj = record->required<std::string>("kadraj");
  if (!kadraj) return std::unexpected(kadraj.error());
  auto selfie = record->or_default<bool>("selfie", false);
  if (!selfie) return std::unexpected(selfie.error());
  auto drone = record->or_default<bool>("drone", false);
  if (!drone) return std::unexpected(drone.error());
  // An absent "konular" leaves the list empty, while one that is present must parse in full.
  if (const auto* konular = record->find("konular")) {
    auto read = read_konular(*konular);
    if (!read) return std::unexpected(read.error());
    out.konular = std::move(*read);
  }
  auto random = record->or_default<bool>("rastgele", false);
  if (!random) return std::unexpected(random.error());
  out.mekan = std::move(*mekan);
  out.kadraj = std::move(*kadraj);
  out.selfie = *selfie;
  out.drone = *drone;
  out.rastgele = *random;
  return out;
}

// Produces the pairs that save_answers writes: four fixed questions, one per subject, then how the
// clip was sampled. For "ic", "yakin", no selfie, drone and one correct subject of a chosen clip
// the values are ic, yakin, hayir, evet, dogru, secme. One unknown word or key rejects the whole
// answer, so nothing of it gets stored.
std::expected<Rows, std::string> answer_rows(const Cevap& cevap) {
  constexpr std::array<std::string_view, 3> kPlaces = {"ic", "dis", "belirsiz"};
  constexpr std::array<std::string_view, 4> kFramings = {"yakin", "genis", "orta", "belirsiz"};
  if (std::ranges::find(kPlaces, cevap.mekan) == kPlaces.end())
    return std::unexpected(fill_in("mekân cevabı tanınmıyor: {}", cevap.mekan));
  if (std::ranges::find(kFramings, cevap.kadraj) == kFramings.end())
    return std::unexpected(fill_in("kadraj cevabı tanınmıyor: {}", cevap.kadraj));
  Rows rows = {{"mekan", cevap.mekan},
               {"kadraj", cevap.kadraj},
               {"sense_selfie", yes_no(cevap.selfie)},
               {"sense_drone", yes_no(cevap.drone)}};
  for (const auto& konu : cevap.konular) {
    // Both tests are needed: the first keeps other chips, such as sense_drone, out of the subject
    // list, and the second refuses prefixed keys that the vocabulary doesn't know.
    if (!is_subject_chip_key(konu.anahtar) || !is_sense_chip_key(konu.anahtar))
      return std::unexpected(fill_in("konu tanınmıyor: {}", konu.anahtar));
    rows.emplace_back(konu.anahtar, konu.dogru ? "dogru" : "yanlis");
  }
  rows.emplace_back("ornek", cevap.rastgele ? "rastgele" : "secme");
  return rows;
}

// Replaces everything stored for the clip, whatever version it was saved under, so a subject asked
// last time but not now leaves no old row behind.
std::expected<void, std::string> save_answers(db::Connection& db, std::int64_t file_id,
                                              const Rows& rows, const std::string& version,
                                              std::int64_t zaman) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  // Gathering the delete and the inserts in one lambda gives their failures a single way out,
  // through the rollback below, so the earlier answers come back if an insert fails.
  const auto write = [&]() -> db::SqlResult<void> {
    if (auto gone = db.execute("DELETE FROM sense_olcum WHERE file_id = ?1", file_id); !gone)
      return gone;
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO sense_olcum (file_id, soru, cevap, surum, zaman) VALUES (?1, ?2, "
        "?3, ?4, ?5)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& [soru, cevap] : rows) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, and this
      // one serves every row.
      insert->reset();
      if (auto bound = insert->bind_all(file_id, soru, cevap, version, zaman); !bound) return bound;
      if (auto done = insert->run(); !done) return done;
    }
    return {};
  };
  if (auto written = write(); !written) {
    db::rollback_savepoint(db);
    return std::unexpected(written.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

db::SqlResult<std::int64_t> delete_all_answers(db::Connection& db) {
  CORVAK_TRY(db.execute("DELETE FROM sense_olcum"));
  // Counts rows, not clips: a clip answered without subjects adds five. It has to be read before
  // another statement changes the connection's count.
  return db.changes();
}

// The version is matched against the clip's current tagging, not against the version stored with
// the answer. A clip with several answer rows counts once.
db::SqlResult<std::int64_t> count_answered_clips(db::Connection& db, const std::string& version) {
  return db.query_int64(
      "SELECT COUNT(DISTINCT o.file_id) FROM sense_olcum o "
      "JOIN sense_etiketlenen sl ON sl.file_id = o.file_id AND sl.surum = ?1",
      version);
}

db::SqlResult<std::int64_t> count_tagged_clips(db::Connection& db, const std::string& version) {
  return db.query_int64(
      "SELECT COUNT(*) FROM sense_etiketlenen sl JOIN files f ON f.id = sl.file_id "
      "WHERE sl.surum = ?1 AND f.deleted_at IS NULL",
      version);
}

// The first output of the SplitMix64 generator for this seed. The same id always gives the same
// key, so the draw order can be repeated without storing it, yet it doesn't follow the order of
// ids. Each step can be inverted, so different ids never share a key. The unsigned arithmetic is
// meant to wrap.
std::uint64_t splitmix64_first(std::uint64_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// None when the key isn't a subject chip or its id is not among sense_subjects().
std::optional<std::string> subject_chip_name(std::string_view key, std::string_view language) {
  if (!is_subject_chip_key(key)) return std::nullopt;
  const std::string_view id = key.substr(kSubjectChipPrefix.size());
  for (const auto& subject : sense_subjects())
    if (subject.key == id) return std::string(localized_label(subject.label, language));
  return std::nullopt;
}

namespace {

// One unanswered clip in the draw. `pick` starts at None, and clips still at None after
// pick_sample are left out of the result.
struct Candidate {
  std::int64_t id = 0;
  std::uint64_t order_key = 0;
  std::vector<std::string> chips;  // measured chips only, sorted
  enum class Pick { None, Random, Chosen } pick = Pick::None;
};

db::SqlResult<std::set<std::string>> measured_subjects(db::Connection& db,
                                                       const std::string& version) {
  // substr compares the prefix exactly; in a LIKE pattern the underscores would match any
  // character. With a minimum of three, a subject tagged on two live clips is not measured.
  auto stmt = db.prepare(
      "SELECT se.anahtar FROM sense_etiket se "
      "JOIN sense_etiketlenen sl ON sl.file_id = se.file_id AND sl.surum = ?1 "
      "JOIN files f ON f.id = se.file_id "
      "WHERE f.deleted_at IS NULL AND substr(se.anahtar, 1, 11) = 'sense_konu_' "
      "GROUP BY se.anahtar HAVING COUNT(*) >= ?2");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(version, kLeastSubjectClips));
  std::set<std::string> out;
  auto read = each_row(*stmt, [&](db::Statement& r) {
    std::string key = r.column_text(0);
    // Tags stored under a key that the vocabulary doesn't know are dropped here, which also keeps
    // them out of every candidate's chips.
    if (is_sense_chip_key(key)) out.insert(std::move(key));
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

db::SqlResult<std::vector<Candidate>> read_candidates(db::Connection& db,
                                                      const std::string& version,
                                                      const std::set<std::string>& measured) {
  // The LEFT JOIN keeps clips without tags, so the random part can also reach clips where the
  // tagger found nothing. An answer under any version excludes a clip until its rows are deleted.
  auto stmt = db.prepare(
      "SELECT sl.file_id, se.anahtar FROM sense_etiketlenen sl "
      "JOIN files f ON f.id = sl.file_id "
      "LEFT JOIN sense_etiket se ON se.file_id = sl.file_id "
      "WHERE sl.surum = ?1 AND f.deleted_at IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM sense_olcum o WHERE o.file_id = sl.file_id) "
      "ORDER BY sl.file_id");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, version));
  std::vector<Candidate> out;
  auto read = each_row(*stmt, [&](db::Statement& r) {
    const std::int64_t id = r.column_int64(0);
    // Relies on the ORDER BY: a clip's rows arrive together, so comparing with the last candidate
    // is enough. Rows (7, a), (7, b), (9, null) make two candidates, the second without chips.
    if (out.empty() || out.back().id != id)
      out.push_back(
          {id, splitmix64_first(static_cast<std::uint64_t>(id)), {}, Candidate::Pick::None});
    if (auto key = r.column_optional_text(1); key && measured.contains(*key))
      out.back().chips.push_back(*key);
  });
  if (!read) return std::unexpected(read.error());
  // pick_sample looks chips up by binary search, which needs them sorted.
  for (auto& c : out) std::ranges::sort(c.chips);
  return out;
}

// For each chip, how many clips of this version carry it and already have answers. Chips that
// aren't measured may appear too; pick_sample looks up only those its candidates carry.
db::SqlResult<std::map<std::string, std::int64_t>> answered_tallies(db::Connection& db,
                                                                    const std::string& version) {
  auto stmt = db.prepare(
      "SELECT se.anahtar, COUNT(DISTINCT se.file_id) FROM sense_etiket se "
      "JOIN sense_etiketlenen sl ON sl.file_id = se.file_id AND sl.surum = ?1 "
      "WHERE EXISTS (SELECT 1 FROM sense_olcum o WHERE o.file_id = se.file_id) GROUP BY "
      "se.anahtar");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, version));
  std::map<std::string, std::int64_t> out;
  auto read = each_row(*stmt, [&](db::Statement& r) { out[r.column_text(0)] = r.column_int64(1); });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Marks random and chosen clips in `order` (already sorted); n clips in all.
void pick_sample(std::vector<Candidate>& order, std::map<std::string, std::int64_t>& tally,
                 std::size_t n) {
  using Pick = Candidate::Pick;
  // Each pick raises the tally of every chip on the clip, so one clip can bring several chips
  // closer to the minimum.
  const auto take = [&](Candidate& c, Pick how) {
    c.pick = how;
    for (const auto& chip : c.chips) ++tally[chip];
  };
  // Two thirds, rounded up: n = 10 gives 7 and n = 1 gives 1. The loop below indexes `order`
  // without a bounds check, so n must not exceed its size; the caller takes the minimum of the
  // two.
  const std::size_t random_part = (2 * n + 2) / 3;
  for (std::size_t i = 0; i < random_part; ++i) take(order[i], Pick::Random);
  std::size_t picked = random_part;

  std::set<std::string> present;
  for (const auto& c : order) present.insert(c.chips.begin(), c.chips.end());
  // One forward-only cursor per chip. A clip it has passed was already picked or lacks the chip,
  // and neither changes during this loop, so nothing has to be searched twice.
  std::map<std::string, std::size_t> search_from;
  // Picks one clip per round, then works out the needy chips again because that pick has changed
  // the tallies.
  while (picked < n) {
    std::vector<std::string> needy;
    for (const auto& chip : present)
      if (tally[chip] < kMeasureMinimumSample) needy.push_back(chip);
    // The chip with the fewest answered clips goes first; equal tallies keep the set's
    // alphabetical order, which makes the draw repeatable.
    std::ranges::stable_sort(needy,
                             [&](const auto& a, const auto& b) { return tally[a] < tally[b]; });
    bool found = false;
    for (const auto& chip : needy) {
      std::size_t& i = search_from[chip];
      while (i < order.size() &&
             (order[i].pick != Pick::None || !std::ranges::binary_search(order[i].chips, chip)))
        ++i;
      if (i < order.size()) {
        take(order[i], Pick::Chosen);
        ++picked;
        found = true;
        break;
      }
    }
    // Either every chip present has reached the minimum or no free clip carries a needy one. The
    // places left over are filled below.
    if (!found) break;
  }
  // Fills from the front of the order without looking at chips, so these clips count as random.
  for (std::size_t i = 0; i < order.size() && picked < n; ++i)
    if (order[i].pick == Pick::None) {
      take(order[i], Pick::Random);
      ++picked;
    }
  // The random part must be a prefix of the order for recall to stay unbiased.
  std::size_t last_random = 0;
  // Example with n = 6: clips 0 to 3 are random, 4 is chosen, and the filler takes 5. The last
  // random index is then 5, so clip 4 is relabelled random. Had the chosen clip been 6, the filler
  // would have taken 4 and clip 6 would stay chosen.
  bool any_random = false;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i].pick == Pick::Random) last_random = i, any_random = true;
  if (any_random)
    for (std::size_t i = 0; i <= last_random; ++i)
      if (order[i].pick == Pick::Chosen) order[i].pick = Pick::Random;
}

nlohmann::ordered_json optional_int(const db::Statement& r, int column) {
  auto v = r.column_optional_int64(column);
  return nlohmann::ordered_json(v);
}
nlohmann::ordered_json optional_text(const db::Statement& r, int column) {
  auto v = r.column_optional_text(column);
  return nlohmann::ordered_json(v);
}

}  // namespace

// Nothing is written here, so until answers are saved or the tags change, the same request draws
// the same clips. Too few candidates give a shorter list, not an error.
db::SqlResult<nlohmann::ordered_json> draw_measurement_sample(db::Connection& db,
                                                              std::size_t wanted,
                                                              std::string_view language,
                                                              const std::string& version) {
  auto subjects = measured_subjects(db, version);
  if (!subjects) return std::unexpected(subjects.error());
  std::set<std::string> measured = std::move(*subjects);
  measured.insert(kFixedChips.begin(), kFixedChips.end());
  auto candidates = read_candidates(db, version, measured);
  if (!candidates) return std::unexpected(candidates.error());
  auto tally = answered_tallies(db, version);
  if (!tally) return std::unexpected(tally.error());

  auto& order = *candidates;
  // The id settles equal keys, so the order doesn't depend on how the rows were read.
  std::ranges::stable_sort(order, [](const Candidate& a, const Candidate& b) {
    return a.order_key != b.order_key ? a.order_key < b.order_key : a.id < b.id;
  });
  pick_sample(order, *tally, std::min(wanted, order.size()));

  // A title that is empty or only spaces falls back to the file name. The statement is prepared
  // once and reset for each picked clip.
  auto row = db.prepare(
      "SELECT COALESCE(NULLIF(TRIM(title), ''), file_name), duration_ms, thumb_path, atlas_path, "
      "atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi FROM files WHERE id = ?1");
  if (!row) return std::unexpected(row.error());
  nlohmann::ordered_json clips = nlohmann::ordered_json::array();
  for (const auto& c : order) {
    if (c.pick == Candidate::Pick::None) continue;
    row->reset();
    CORVAK_TRY(row->bind(1, c.id));
    auto has = row->step();
    if (!has) return std::unexpected(has.error());
    // The clip was a candidate moments ago, so a missing row fails the whole draw rather than
    // silently shortening it.
    if (!*has) return std::unexpected(db::SqliteError::generic("Query returned no rows"));
    nlohmann::ordered_json konular = nlohmann::ordered_json::array();
    for (const auto& chip : c.chips) {
      // Only subjects are listed per clip. The fixed chips need no entry, since answer_rows
      // expects place, framing, selfie and drone for every clip.
      if (!is_subject_chip_key(chip)) continue;
      if (auto name = subject_chip_name(chip, language))
        konular.push_back(nlohmann::ordered_json{{"anahtar", chip}, {"ad", *name}});
    }
    // "rastgele" has the same name as the field of Cevap that answer_rows stores under "ornek",
    // which keeps random and chosen clips apart in the saved answers.
    clips.push_back(nlohmann::ordered_json{{"id", c.id},
                                           {"rastgele", c.pick == Candidate::Pick::Random},
                                           {"konular", std::move(konular)},
                                           {"ad", row->column_text(0)},
                                           {"duration_ms", optional_int(*row, 1)},
                                           {"thumb_path", optional_text(*row, 2)},
                                           {"atlas_path", optional_text(*row, 3)},
                                           {"atlas_hucre_w", optional_int(*row, 4)},
                                           {"atlas_hucre_h", optional_int(*row, 5)},
                                           {"atlas_sutun", optional_int(*row, 6)},
                                           {"atlas_hucre_sayisi", optional_int(*row, 7)}});
  }
  auto answered = count_answered_clips(db, version);
  if (!answered) return std::unexpected(answered.error());
  return nlohmann::ordered_json{{"cevaplanan", *answered}, {"klipler", std::move(clips)}};
}

}  // namespace corvak::sense
