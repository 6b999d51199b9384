#pragma once
// The chip measurement report: per chip, how often the tagger's chip was
// right (precision, over every answer) and how many real cases it caught
// (recall, over the random part of the sample only), whether it passes, and
// which alternative threshold re-decided from the tagger's traces would do
// best. The numbers come as a structure and as a text for copying.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::sense {

// A threshold candidate; each field is "at least".
struct Esik {
  std::optional<float> oy;
  std::optional<float> marj;
  std::optional<float> veren;
};

struct KararIzi {
  std::optional<float> oy_payi;
  float ort_marj = 0;
};

struct AnsweredClip {
  std::map<std::string, std::string> answers;  // question → answer
  std::set<std::string> chips;
  std::map<std::string, KararIzi> traces;
  bool is_random() const;
};

struct EsikSonucu {
  Esik esik;
  std::int64_t dogru = 0, yanlis = 0, bulunan = 0, kacan = 0;
  std::optional<double> kesinlik, duyarlilik;
};

struct CipSonucu {
  std::string anahtar;
  std::string ad;
  std::string tur;    // "eksen", "cekim" or "konu"
  std::string durum;  // "gecti", "gecmedi" or "yetersiz"
  std::optional<double> cekimser;
  std::vector<EsikSonucu> esikler;  // the first is the tagger's present rule
  std::optional<std::size_t> oneri;
};

// "oy≥0.70 marj≥0.010 veren≥0.20", the present fields only.
std::string threshold_text(const Esik& esik);

CipSonucu measure_chip(const std::string& key, const std::string& name,
                       const std::vector<AnsweredClip>& clips);

// The report text from its parts.
std::string measurement_report_text(std::int64_t answered, const std::string& version,
                                    const std::vector<CipSonucu>& chips);

nlohmann::ordered_json chip_result_json(const CipSonucu& chip);

// Reads the answers of clips tagged with the version and reports on them:
// {"cevaplanan", "en_az_ornek", "cipler", "metin"}.
db::SqlResult<nlohmann::ordered_json> build_measurement_report(db::Connection& db,
                                                               std::string_view language,
                                                               const std::string& version);

}  // namespace corvak::sense
