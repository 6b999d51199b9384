#pragma once
// A search box line such as "kamera:gopro süre:>90 12 mart 2023 deniz" read
// into field conditions (camera, tag, folder, duration, date) and the free
// words that are left. Pure: nothing here touches the catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dil_kaydi/language_table.h"

namespace corvak::search {

struct ConditionWord {
  std::uint64_t terim = 0;  // index of the request term the word came from
  std::string metin;        // as typed
  bool operator==(const ConditionWord&) const = default;
};

struct QueryCondition {
  std::string tur;  // "date", "duration", "camera", "tag" or "folder"
  std::vector<ConditionWord> kelimeler;
  std::optional<std::string> deger;
  std::optional<std::int64_t> min_secs;
  std::optional<std::int64_t> max_secs;
  std::optional<std::uint32_t> day;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> relative_day;
  bool bulunamadi = false;
  bool operator==(const QueryCondition&) const = default;
};

// All ten keys in field order, absent values as null.
void to_json(nlohmann::ordered_json& out, const QueryCondition& condition);
void to_json(nlohmann::json& out, const QueryCondition& condition);

struct SearchQuery {
  std::optional<std::int64_t> min_secs;
  std::optional<std::int64_t> max_secs;
  LanguageSet languages;
  std::string free_text;   // free words folded, one blank between
  std::string query_text;  // the same words as typed
  std::vector<std::string> terms;
  std::vector<std::string> texts;
  std::vector<QueryCondition> conditions;  // one per kind, in order of first appearance
  std::optional<std::vector<float>> text_vector;
  std::optional<std::string> camera;
  std::optional<std::string> tag;
  std::optional<std::string> folder;
  std::optional<std::uint32_t> day;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> relative_day;
};

// Never fails: whatever it cannot read stays free text.
SearchQuery parse_query_conditions(std::string_view text, LanguageSet languages);
void merge_same_conditions(std::vector<QueryCondition>& conditions, QueryCondition added);
void apply_field_conditions(SearchQuery& query);

// Seconds: 90, 90sn, 1,5dk, 2:30, 1.5h. Nothing for what does not read, and
// for amounts no signed 64-bit count of seconds holds.
std::optional<std::int64_t> parse_duration(std::string_view value);

struct CjkDate {
  std::optional<std::uint32_t> day;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> year;
  bool operator==(const CjkDate&) const = default;
};
// 2023年3月12日, 3월 12일 (one word at a time), fullwidth digits too.
std::optional<CjkDate> parse_cjk_date(std::string_view word);

}  // namespace corvak::search
