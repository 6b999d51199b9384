#pragma once
// The marks of an in-clip search: what the fields find, how the page hears of
// each one while the search runs, and how the answer puts them together.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dil_kaydi/language_table.h"
#include "klipte_ara/registry.h"
#include "runtime/error.h"
#include "transcribe/languages.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::klipte_ara {

inline constexpr std::string_view kFieldYazi = "yazi";
inline constexpr std::string_view kFieldGoruntu = "goruntu";
inline constexpr std::string_view kFieldKonusma = "konusma";
// The text of a search a newer one replaced (the page shows no error for it).
inline constexpr std::string_view kInClipCancelled = "__iptal__";
inline constexpr std::string_view kInClipMarkEvent = "klipte-ara-isaret";

struct InClipMark {
  std::int64_t ms = 0;
  float skor = 1.0F;
  std::optional<std::string> kanit;
  bool yaklasik = false;
  std::string kanal;
  bool operator==(const InClipMark&) const = default;
};

struct UnsearchableField {
  std::string kanal;
  std::string sebep;
};

// What a field analysis is handed.
struct InClipRequest {
  std::int64_t clip_id = 0;
  std::optional<std::uint64_t> istek;
  InClipToken token;
  std::filesystem::path clip_path;
  std::optional<std::int64_t> duration_ms;
  std::filesystem::path work;
  std::string query;
  LanguageSet languages;
  transcribe::SpeechLanguageChoice speech_languages;
  std::uint64_t catalogue_generation = 0;
  bool field_given = false;
  app::App* app = nullptr;  // events and progress; none in unit tests
  app::AppState* state = nullptr;
  // Set once the search no longer waits for its analyses (the clip's card
  // stopped answering): one left behind then stores and shows nothing.
  std::shared_ptr<const std::atomic<bool>> left;
};

// Cancelled when a newer search replaced this one.
using FieldMarks = runtime::Expected<std::vector<InClipMark>>;

void emit_in_clip_mark(const InClipRequest& request, const InClipMark& mark,
                       std::optional<std::int64_t> onceki_ms = std::nullopt);

// Every word of the query is found in the text (and the query has one).
bool text_matches(std::string_view text, std::string_view query, LanguageSet languages);

// The stored-pass marks followed by the analysis marks. Without a field
// given, closest-moment picture marks go when anything matched, and the list
// is in time order; with one, the field's own order stands.
std::vector<InClipMark> merge_in_clip_marks(std::vector<InClipMark> stored,
                                            std::vector<InClipMark> analysed, bool field_given);
void sort_marks_by_time(std::vector<InClipMark>& marks);

nlohmann::ordered_json mark_json(const InClipMark& mark);
nlohmann::ordered_json in_clip_answer_json(std::optional<std::uint64_t> istek, std::int64_t clip_id,
                                           const std::vector<InClipMark>& marks,
                                           const std::vector<UnsearchableField>& unsearchable);

}  // namespace corvak::klipte_ara
