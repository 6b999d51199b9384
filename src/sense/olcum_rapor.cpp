/*
 * Scores each chip against the user's answers and gives the result as JSON and as text for
 * copying. build_measurement_report gathers answers, chips and decision traces from the database
 * into one AnsweredClip per clip, and measure_chip runs the candidate thresholds over those clips.
 * For a candidate, truth tells what the answer means for the chip and fires tells whether the chip
 * would be given; together they make the counts behind precision and recall. Row 0 stands for the
 * tagger's present rule throughout, so the code that builds, judges and prints rows relies on that
 * position.
 */
#include "sense/olcum_rapor.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "db/each_row.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"
#include "sense/olcum.h"
#include "sense/sense_axes.h"
#include "sense/tagger_version.h"

namespace corvak::sense {
namespace {

// Slack for float shares, so that a share equal to its threshold on paper is not lost to rounding.
constexpr float kTolerance = 1e-6f;
constexpr double kPassPrecision = 0.8;
constexpr std::array<std::string_view, 6> kReportedFixedChips = {
    "sense_yakin", "sense_genis", "sense_selfie", "sense_drone", "sense_ic", "sense_dis"};

// The kind decides which candidate rows a chip gets and whether recall is reported. Cekim is what
// remains when a key is neither an axis chip nor shaped like a subject.
enum class ChipKind { Eksen, Cekim, Konu };

// Both chips of an axis share one question, so a single answer speaks for two chips: "yakin" makes
// sense_yakin true and sense_genis false.
struct Axis {
  std::string_view question;
  std::string_view own_answer;
  std::array<std::string_view, 2> labelled;  // the axis's two chips
  // An answer outside this set leaves the clip uncounted. "orta" is inside it and so counts
  // against both kadraj chips. The empty slot of the mekan axis never matches, because truth drops
  // empty answers first.
  std::array<std::string_view, 3> judged;    // answers that decide the truth
  const AxisDefinition* definition;
};

// An empty result is how callers learn that a chip has no axis. The definitions are taken by
// position, kadraj at 0 and mekan at 1, and measurement_report_text relies on the same order.
std::optional<Axis> axis_of(std::string_view key) {
  const auto axes = sense_axis_definitions();
  if (key == "sense_yakin" || key == "sense_genis")
    return Axis{"kadraj",
                key == "sense_yakin" ? "yakin" : "genis",
                {"sense_yakin", "sense_genis"},
                {"yakin", "genis", "orta"},
                &axes[0]};
  if (key == "sense_ic" || key == "sense_dis")
    return Axis{"mekan",
                key == "sense_ic" ? "ic" : "dis",
                {"sense_ic", "sense_dis"},
                {"ic", "dis", ""},
                &axes[1]};
  return std::nullopt;
}

ChipKind kind_of(std::string_view key) {
  if (axis_of(key)) return ChipKind::Eksen;
  if (is_subject_chip_key(key)) return ChipKind::Konu;
  return ChipKind::Cekim;
}

std::string_view kind_word(ChipKind k) {
  switch (k) {
    case ChipKind::Eksen:
      return "eksen";
    case ChipKind::Cekim:
      return "cekim";
    case ChipKind::Konu:
      return "konu";
  }
  return "cekim";
}

// Row 0 must carry the thresholds in force, because measure_chip treats it as the present rule.
std::vector<Esik> candidate_rows(ChipKind kind, const std::optional<Axis>& axis) {
  std::vector<Esik> rows;
  if (kind == ChipKind::Konu) {
    // These rows vary the margin alone. With oy unset, fires also requires the stored chip, so a
    // subject candidate can drop chips but never add one.
    for (float m : {kSubjectLead, 0.03f, 0.04f, 0.06f})
      rows.push_back({std::nullopt, m, std::nullopt});
    return rows;
  }
  const float v = axis ? axis->definition->oy : kShotVoteShare;
  const float w = axis ? axis->definition->kare : kShotFrameMargin;
  std::vector<float> shares;
  // v comes first to keep the present share at row 0. Shares outside 0.5 to 1 are dropped, with a
  // little slack because v - 0.2f can land just under 0.5. With v at 0.7 all five stay; with v at
  // 0.9 the 1.1 goes and four are left.
  for (float s : {v, v - 0.2f, v - 0.1f, v + 0.1f, v + 0.2f})
    if (s >= 0.499999f && s <= 1.000001f) shares.push_back(s);
  // Each share is tried with no margin and with 1, 1.5 and 2 times w, so five shares give twenty
  // rows. No margin comes first, which leaves row 0 as the share alone.
  for (float s : shares)
    for (std::optional<float> m : {std::optional<float>(), std::optional<float>(w),
                                   std::optional<float>(1.5f * w), std::optional<float>(2.0f * w)})
      rows.push_back({s, m, std::nullopt});
  // Axis chips get one more row per share, with a voter minimum of 0.2 in place of the default
  // kVotersShare.
  if (kind == ChipKind::Eksen)
    for (float s : shares) rows.push_back({s, std::nullopt, 0.2f});
  return rows;
}

// None: the clip says nothing about this chip.
std::optional<bool> truth(const std::string& key, const std::optional<Axis>& axis,
                          const AnsweredClip& clip) {
  if (axis) {
    const auto it = clip.answers.find(std::string(axis->question));
    if (it == clip.answers.end() || it->second.empty()) return std::nullopt;
    if (std::ranges::find(axis->judged, it->second) == axis->judged.end()) return std::nullopt;
    return it->second == axis->own_answer;
  }
  const auto it = clip.answers.find(key);
  if (it == clip.answers.end()) return std::nullopt;
  // Two word pairs are accepted. Any other text gives none, so the clip is skipped and not counted
  // as a no.
  if (it->second == "evet" || it->second == "dogru") return true;
  if (it->second == "hayir" || it->second == "yanlis") return false;
  return std::nullopt;
}

bool fires(const std::string& key, const std::optional<Axis>& axis, const Esik& esik,
           bool present_rule, const AnsweredClip& clip) {
  // The present rule is read from the stored chips and not computed again, so row 0 reports what
  // the tagger really gave.
  if (present_rule) return clip.chips.contains(key);
  const auto trace = clip.traces.find(key);
  // Without a trace a candidate cannot be decided again and counts as not firing; a true clip from
  // the random part then lands in kacan.
  if (trace == clip.traces.end()) return false;
  // The negated comparison also refuses a NaN margin, which a plain "less than" would let through.
  if (esik.marj && !(trace->second.ort_marj >= *esik.marj)) return false;
  if (!esik.oy) return clip.chips.contains(key);
  const auto share = trace->second.oy_payi;
  // A share of zero never fires, and stopping here also keeps the division below away from zero
  // votes.
  if (!share || !(*share > 0.0f)) return false;
  if (!axis) return *share + kTolerance >= *esik.oy;
  // An axis share is judged against the votes of both chips together. Shares of 0.3 for
  // sense_yakin and 0.1 for sense_genis make 0.4 voted, so sense_yakin holds 0.75 of the votes:
  // enough for an oy of 0.7, too little for 0.8.
  float voted = 0.0f;
  for (auto chip : axis->labelled)
    if (auto t = clip.traces.find(std::string(chip)); t != clip.traces.end() && t->second.oy_payi)
      voted += *t->second.oy_payi;
  // Too few votes stop the chip however one-sided they are. Shares of 0.1 and 0 give the first
  // chip all the votes, yet fail a minimum of 0.2.
  if (!(voted + kTolerance >= esik.veren.value_or(kVotersShare))) return false;
  const float of_votes = *share / voted;
  return of_votes + kTolerance >= *esik.oy;
}

// The dash keeps "nothing to divide by" apart from a real 0.00.
std::string share_text(const std::optional<double>& v) {
  if (!v) return "—";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *v);
  return text;
}

std::string fixed_text(float v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(v));
  return text;
}

// Pads to a width in characters, not bytes ("≥" is one).
std::string pad_right(std::string text, std::size_t width) {
  // UTF-8 continuation bytes start with the bits 10, so leaving them out counts characters.
  // "oy≥0.70" is 9 bytes but 7 characters and gets 17 spaces at width 24. Longer text comes back
  // uncut.
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

nlohmann::ordered_json float_json(const std::optional<float>& v) {
  if (!v) return nullptr;
  // The shortest decimal that reads back as the float, not its double widening.
  return std::strtod(shortest_float_text(*v).c_str(), nullptr);
}

// The sample check must come first: it guarantees judged clips, and with them a kesinlik to
// dereference. 12 right of 15 is 0.8 and passes, 11 of 15 is 0.73 and does not, and 14 of 14 is
// still "yetersiz".
std::string_view durum_of(const EsikSonucu& row) {
  if (row.dogru + row.yanlis < kMeasureMinimumSample) return "yetersiz";
  if (*row.kesinlik + 1e-6 >= kPassPrecision) return "gecti";
  return "gecmedi";
}

}  // namespace

// The random mark is stored among the answers under the question "ornek", so it arrives with the
// answer rows and needs no query of its own.
bool AnsweredClip::is_random() const {
  const auto it = answers.find("ornek");
  return it != answers.end() && it->second == "rastgele";
}

std::string threshold_text(const Esik& esik) {
  std::vector<std::string> parts;
  if (esik.oy) parts.push_back("oy≥" + fixed_text(*esik.oy, 2));
  if (esik.marj) parts.push_back("marj≥" + fixed_text(*esik.marj, 3));
  if (esik.veren) parts.push_back("veren≥" + fixed_text(*esik.veren, 2));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Clips are judged again for every row, so the candidates are compared on the same set of clips.
CipSonucu measure_chip(const std::string& key, const std::string& name,
                       const std::vector<AnsweredClip>& clips) {
  const ChipKind kind = kind_of(key);
  const auto axis = axis_of(key);
  CipSonucu out{key, name, std::string(kind_word(kind)), "", std::nullopt, {}, std::nullopt};
  const auto rows = candidate_rows(kind, axis);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EsikSonucu result;
    result.esik = rows[r];
    for (const auto& clip : clips) {
      const auto is_true = truth(key, axis, clip);
      if (!is_true) continue;
      const bool random = clip.is_random();
      // Every judged clip counts towards precision, but just the random ones towards recall. With
      // 12 right and 3 wrong, precision is 0.8; if 6 of the 12 are random and 2 random true clips
      // were missed, recall is 6 / 8 = 0.75.
      if (fires(key, axis, rows[r], r == 0, clip)) {
        if (*is_true) {
          ++result.dogru;
          if (random) ++result.bulunan;
        } else {
          ++result.yanlis;
        }
      } else if (*is_true && random) {
        ++result.kacan;
      }
    }
    if (result.dogru + result.yanlis >= 1)
      result.kesinlik =
          static_cast<double>(result.dogru) / static_cast<double>(result.dogru + result.yanlis);
    // Subjects get no recall, although their bulunan and kacan are still counted and written out.
    if (kind != ChipKind::Konu && result.bulunan + result.kacan >= 1)
      result.duyarlilik =
          static_cast<double>(result.bulunan) / static_cast<double>(result.bulunan + result.kacan);
    out.esikler.push_back(result);
  }
  // The status describes the present rule, even when another row is proposed below. It needs
  // candidate_rows to return at least one row.
  out.durum = std::string(durum_of(out.esikler[0]));
  for (std::size_t r = 0; r < out.esikler.size(); ++r) {
    const auto& row = out.esikler[r];
    if (row.dogru + row.yanlis < kMeasureMinimumSample || *row.kesinlik + 1e-6 < kPassPrecision)
      continue;
    // Among passing rows the one with the most right chips wins. The strict comparison keeps the
    // earlier row on a tie, so the present rule is preferred to an equal alternative: right counts
    // of 20, 24 and 24 choose row 1.
    if (!out.oneri || row.dogru > out.esikler[*out.oneri].dogru) out.oneri = r;
  }
  if (axis) {
    // The share of random clips with an answer row for this axis that carry neither of its chips.
    // An answer that truth ignores still counts as asked. Stored chips are used, so the figure
    // does not depend on the candidates and is the same for both chips of the axis.
    std::int64_t asked = 0, abstained = 0;
    for (const auto& clip : clips) {
      if (!clip.is_random() || !clip.answers.contains(std::string(axis->question))) continue;
      ++asked;
      if (!clip.chips.contains(std::string(axis->labelled[0])) &&
          !clip.chips.contains(std::string(axis->labelled[1])))
        ++abstained;
    }
    if (asked > 0) out.cekimser = static_cast<double>(abstained) / static_cast<double>(asked);
  }
  return out;
}

std::string measurement_report_text(std::int64_t answered, const std::string& version,
                                    const std::vector<CipSonucu>& chips) {
  const auto axes = sense_axis_definitions();
  const auto axis_text = [](const AxisDefinition& a) {
    return fill_in("kare {} oy {}", shortest_float_text(a.kare), shortest_float_text(a.oy));
  };
  std::string text = fill_in("Sense ölçümü · {} klip · sürüm {}\n", answered, version);
  text +=
      fill_in("Eşikler: kadraj {} · mekân {} · oy veren {} · çekim kare {} oy {} · konu ayırt {}\n",
              axis_text(axes[0]), axis_text(axes[1]), shortest_float_text(kVotersShare),
              shortest_float_text(kShotFrameMargin), shortest_float_text(kShotVoteShare),
              shortest_float_text(kSubjectLead));
  text +=
      "P: etiketlenenlerin doğru payı (bütün cevaplar). R: gerçekten olanların etiketlenen payı "
      "(rastgele dilim).\n";
  // The pass mark is a literal here, apart from kPassPrecision; the two must change together or
  // the text states another limit than the one applied.
  text += fill_in("Geçme: P ≥ {} ve en az {} etiketli cevap.\n", shortest_float_text(0.8f),
                  kMeasureMinimumSample);
  for (const auto& chip : chips) {
    text += fill_in("\n{}{} — {}\n", chip.anahtar, chip.ad.empty() ? "" : " (" + chip.ad + ")",
                    chip.durum);
    // Read without a check, so a chip passed in must have at least one row, as those from
    // measure_chip do.
    const auto& now = chip.esikler[0];
    text += fill_in("  P {} ({}/{}) · R {} ({}/{})", share_text(now.kesinlik), now.dogru,
                    now.dogru + now.yanlis, share_text(now.duyarlilik), now.bulunan,
                    now.bulunan + now.kacan);
    if (chip.cekimser) text += " · çekimser " + share_text(chip.cekimser);
    text += "\n";
    for (std::size_t r = 0; r < chip.esikler.size(); ++r) {
      const auto& row = chip.esikler[r];
      text += fill_in("  {} P {} n{} R {} {}\n", pad_right(threshold_text(row.esik), 24),
                      share_text(row.kesinlik), row.dogru + row.yanlis, share_text(row.duyarlilik),
                      r == 0 ? "bugün" : "");
    }
    text += fill_in("  öneri: {}\n",
                    chip.oneri ? threshold_text(chip.esikler[*chip.oneri].esik) : "yok");
  }
  return text;
}

// oneri goes out as an index into esikler, so the rows must keep their order in the JSON.
nlohmann::ordered_json chip_result_json(const CipSonucu& chip) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : chip.esikler)
    rows.push_back(nlohmann::ordered_json{{"esik",
                                           {{"oy", float_json(row.esik.oy)},
                                            {"marj", float_json(row.esik.marj)},
                                            {"veren", float_json(row.esik.veren)}}},
                                          {"dogru", row.dogru},
                                          {"yanlis", row.yanlis},
                                          {"bulunan", row.bulunan},
                                          {"kacan", row.kacan},
                                          {"kesinlik", row.kesinlik},
                                          {"duyarlilik", row.duyarlilik}});
  return nlohmann::ordered_json{{"anahtar", chip.anahtar},
                                {"ad", chip.ad},
                                {"tur", chip.tur},
                                {"durum", chip.durum},
                                {"cekimser", chip.cekimser},
                                {"esikler", std::move(rows)},
                                {"oneri", chip.oneri ? nlohmann::ordered_json(*chip.oneri)
                                                     : nlohmann::ordered_json(nullptr)}};
}

namespace {

// The arguments are bound in the order given, so the first one fills ?1 in the queries below.
template <typename F, typename... Args>
db::SqlResult<void> read_rows(db::Connection& db, std::string_view sql, F&& read,
                              const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(args...));
  return db::each_row(*stmt, read);
}

}  // namespace

db::SqlResult<nlohmann::ordered_json> build_measurement_report(db::Connection& db,
                                                               std::string_view language,
                                                               const std::string& version) {
  // The answers must be read first: that query alone creates entries, and the later two just fill
  // in clips already here. This is how its version join also limits the chips, whose own query has
  // no version condition.
  std::map<std::int64_t, AnsweredClip> by_id;
  auto answers = read_rows(
      db,
      "SELECT o.file_id, o.soru, o.cevap FROM sense_olcum o "
      "JOIN sense_etiketlenen sl ON sl.file_id = o.file_id AND sl.surum = ?1",
      [&](db::Statement& r) {
        by_id[r.column_int64(0)].answers[r.column_text(1)] = r.column_text(2);
      },
      version);
  if (!answers) return std::unexpected(answers.error());
  auto chips = read_rows(db,
                         "SELECT file_id, anahtar FROM sense_etiket WHERE file_id IN "
                         "(SELECT file_id FROM sense_olcum)",
                         [&](db::Statement& r) {
                           if (auto it = by_id.find(r.column_int64(0)); it != by_id.end())
                             it->second.chips.insert(r.column_text(1));
                         });
  if (!chips) return std::unexpected(chips.error());
  auto traces = read_rows(
      db,
      "SELECT file_id, anahtar, oy_payi, ort_marj FROM sense_karar_izi WHERE surum = ?1 "
      "AND file_id IN (SELECT file_id FROM sense_olcum)",
      [&](db::Statement& r) {
        auto it = by_id.find(r.column_int64(0));
        if (it == by_id.end()) return;
        KararIzi trace;
        // A NULL share stays unset instead of becoming 0. A row with an oy then does not fire,
        // while a subject row can still use the margin.
        if (auto share = r.column_optional_double(2)) trace.oy_payi = static_cast<float>(*share);
        trace.ort_marj = static_cast<float>(r.column_double(3));
        it->second.traces[r.column_text(1)] = trace;
      },
      version);
  if (!traces) return std::unexpected(traces.error());

  std::vector<AnsweredClip> clips;
  std::set<std::string> subjects;
  // Subject keys are collected before the clip is moved out, since its answers may be gone
  // afterwards. The set holds each subject once, in key order.
  for (auto& [id, clip] : by_id) {
    for (const auto& [question, answer] : clip.answers)
      if (is_subject_chip_key(question)) subjects.insert(question);
    clips.push_back(std::move(clip));
  }
  std::vector<CipSonucu> results;
  // The fixed chips are reported even when nobody answered, then as "yetersiz". Their empty name
  // makes the text leave out the parentheses.
  for (auto key : kReportedFixedChips) results.push_back(measure_chip(std::string(key), "", clips));
  for (const auto& key : subjects)
    if (auto name = subject_chip_name(key, language))
      results.push_back(measure_chip(key, *name, clips));

  const auto answered = static_cast<std::int64_t>(clips.size());
  nlohmann::ordered_json cipler = nlohmann::ordered_json::array();
  for (const auto& chip : results) cipler.push_back(chip_result_json(chip));
  return nlohmann::ordered_json{{"cevaplanan", answered},
                                {"en_az_ornek", kMeasureMinimumSample},
                                {"cipler", std::move(cipler)},
                                {"metin", measurement_report_text(answered, version, results)}};
}

}  // namespace corvak::sense
