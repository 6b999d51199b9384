/*
 * Answers a search inside one clip from stored texts where they exist, and analyses the clip for
 * the rest. The stored pass sorts the enabled fields into those it can answer and those left to
 * analyse; only the latter need the clip file. The analyses run through the caller's runner inside
 * a watched call, and their outcomes are merged with the stored marks into one answer. The search
 * is registered and counted as running only after the clip proved reachable, and a guard object
 * undoes both on every later return. Catalogue locks are held for short blocks and released before
 * the clip's volume is touched.
 */
#include "klipte_ara/klipte_ara.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "app/app_state.h"
#include "db/settings.h"
#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "klipte_ara/goruntu.h"
#include "klipte_ara/reach.h"
#include "klipte_ara/yazi_konusma.h"
#include "makine/gates.h"
#include "makine/progress.h"
#include "makine/worker_gate.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/guarded.h"
#include "transcribe/transcript_readers.h"

namespace corvak::klipte_ara {
namespace {

constexpr std::string_view kPoisoned = kPoisonedLock;
using Outcomes = std::vector<std::pair<std::string, FieldMarks>>;

// One searchable field: the name used in requests and marks, the plugin that must be enabled, the
// kind of stored moments that can answer it, and the error key used when the clip cannot be
// reached.
struct Field {
  std::string_view name;
  std::string_view plugin;
  std::string_view stored_kind;  // empty: always analysed
  std::string_view offline_key;
};
// The order matters: without a named field, analyses run and outcomes are listed in this order.
// The table has static storage, so the Field pointers passed around stay valid even in a call that
// was left behind.
constexpr std::array kFields{
    Field{kFieldYazi, "text", "ocr", "klipte.offline_yazi"},
    Field{kFieldGoruntu, "visual", "", "klipte.offline_goruntu"},
    Field{kFieldKonusma, "speech", "transcript", "klipte.offline_konusma"},
};

const Field* field_named(std::string_view name) {
  for (const auto& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

FieldMarks analyse(const Field& field, const InClipRequest& request) {
  if (field.name == kFieldGoruntu) return search_in_clip_picture(request);
  if (field.name == kFieldYazi) return search_in_clip_text(request);
  if (field.name == kFieldKonusma) return search_in_clip_speech(request);
  return std::unexpected(error_key_message("error.backend.unknown_search_field"));
}

// Frees the registry entry and the foreground counters however the search ends.
struct RunningSearch {
  app::AppState& state;
  InClipToken token;
  ~RunningSearch() {
    release_in_clip_search(token);
    state.user_jobs_running.fetch_sub(1, std::memory_order_acq_rel);
    state.foreground_requests.fetch_sub(1, std::memory_order_acq_rel);
  }
};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> klipte_ara(app::App* app, app::AppState& state,
                                                              const InClipArgs& args,
                                                              const FieldRunner& on_blocking) {
  const std::string query(dil_kaydi::unicode::trim_white(args.sorgu));
  // A blank query gets an empty answer, not an error, before the field name is even checked.
  if (query.empty()) return in_clip_answer_json(args.istek, args.id, {}, {});

  std::vector<const Field*> fields;
  if (args.alan) {
    const Field* f = field_named(*args.alan);
    if (!f) return std::unexpected(error_key_message("error.backend.unknown_search_field"));
    fields.push_back(f);
  } else {
    for (const auto& f : kFields) fields.push_back(&f);
  }

  LanguageSet languages;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    // Applies to a named field as well: if its plugin is off, the list becomes empty and the
    // caller gets the sense_off error.
    std::erase_if(fields, [&](const Field* f) { return !makine::plugin_enabled(**db, f->plugin); });
    if (fields.empty()) return std::unexpected(error_key_message("klipte.sense_off"));
    languages = language_set_from_codes(db::ConnectionSettingReader(**db),
                                        ui_language_code(current_ui_language()));
  }
  const std::uint64_t generation = state.catalogue_generation.load();

  std::vector<InClipMark> stored;
  std::vector<const Field*> to_analyse;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    for (const Field* f : fields) {
      // The picture field has no stored kind, so it goes to analysis every time. Its frame cache
      // is handled inside its own search.
      if (f->stored_kind.empty()) {
        to_analyse.push_back(f);
        continue;
      }
      // Three outcomes: no moments at all means the clip still needs analysis, only blank ones
      // mean there is nothing to find, and real texts are matched here.
      auto texts = transcribe::moment_texts(**db, args.id, f->stored_kind);
      if (!texts) return std::unexpected(texts.error().message);
      if (std::holds_alternative<transcribe::NoMoments>(*texts)) {
        to_analyse.push_back(f);
        continue;
      }
      if (std::holds_alternative<transcribe::OnlyBlank>(*texts)) continue;
      for (const auto& [ms, text] : std::get<2>(*texts)) {
        if (!text_matches(text, query, languages)) continue;
        // A stored text either matches or not, so its mark carries the full score 1.0 and is not
        // approximate.
        stored.push_back(InClipMark{ms, 1.0F, std::string(dil_kaydi::unicode::trim_white(text)),
                                    false, std::string(f->name)});
      }
    }
  }
  // Everything was answered from the catalogue, so the file is not looked at and the search works
  // even while the clip is offline.
  if (to_analyse.empty()) {
    sort_marks_by_time(stored);
    return in_clip_answer_json(args.istek, args.id, stored, {});
  }

  InClipRequest request;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    auto stmt = (*db)->prepare("SELECT path, duration_ms FROM files WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error().message);
    if (auto bound = stmt->bind_all(args.id); !bound) return std::unexpected(bound.error().message);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    request.clip_path = stmt->column_text(0);
    request.duration_ms = stmt->column_optional_int64(1);
  }
  // The clip may lie on a card that stopped answering: the look at it is a
  // watched call, and a card that does not answer leaves the stored marks
  // as the answer, as a clip that cannot be reached does.
  const auto reachable = call_on_volume(
      request.clip_path, [path = request.clip_path] { return clip_file_reachable(path); });
  if (!reachable.answered() || !*reachable.value) {
    // Set only when the volume gave no answer. If it answered that the file is not there, this
    // stays empty and the texts for a missing file are used.
    const std::optional<std::string> silent =
        reachable.answered() ? std::nullopt
                             : std::optional(volume_not_answering_error(reachable.volume));
    // With a named field there are no stored marks to fall back on: that one field is either
    // answered from storage or listed for analysis. The failure is therefore the whole answer.
    if (args.alan)
      return std::unexpected(silent.value_or(error_key_message("error.backend.file_missing")));
    std::vector<UnsearchableField> offline;
    for (const Field* f : to_analyse)
      offline.push_back({std::string(f->name), silent.value_or(error_key_message(f->offline_key))});
    sort_marks_by_time(stored);
    return in_clip_answer_json(args.istek, args.id, stored, offline);
  }

  request.clip_id = args.id;
  request.istek = args.istek;
  // Done only now, so a search answered from storage or stopped by an unreachable clip does not
  // register.
  request.token = register_in_clip_search(args.id, args.istek);
  // A restore or reset waiting for the writers keeps its stop flag: this
  // search then stores nothing (may_store_in_clip_results) but still answers.
  if (!makine::catalogue_reset_running()) state.stop_passes.store(false, std::memory_order_release);
  state.user_jobs_running.fetch_add(1, std::memory_order_acq_rel);
  state.foreground_requests.fetch_add(1, std::memory_order_acq_rel);
  // From here on the destructor releases the token and lowers both counters. No return may come
  // between the registration and this line, or they would stay taken.
  RunningSearch running{state, request.token};

  request.work = state.thumbs_dir.parent_path() / "work";
  std::error_code ec;
  std::filesystem::create_directories(request.work, ec);
  if (ec) return std::unexpected(ec.message());
  request.speech_languages = transcribe::load_speech_languages(state);
  request.query = query;
  request.languages = languages;
  request.catalogue_generation = generation;
  request.field_given = args.alan.has_value();
  request.app = app;
  request.state = &state;

  // Announces the size of the coarse pass before any frame is ready: a 10 s clip starts at 0 of 3.
  // The picture search then reports against the same total.
  if (std::ranges::any_of(to_analyse, [](const Field* f) { return f->name == kFieldGoruntu; }))
    makine::report_progress(app,
                            makine::ProgressRecord{"", "klipte_ara", 0,
                                                   coarse_frame_times(request.duration_ms).size()});

  // The analyses read the clip as long as they take, while its card answers:
  // a watched call that owns a copy of the request. One left behind stores
  // and shows nothing, and every field it had is one that cannot be searched.
  const auto left = std::make_shared<std::atomic<bool>>(false);
  // Has to be set before the request is copied into the watched call, so that the copy shares the
  // flag.
  request.left = left;
  // The outer function may capture by reference because the runner waits for it. The inner one
  // copies request and to_analyse, since it can outlive this function when the volume falls
  // silent.
  auto ran = on_blocking([&request, &to_analyse, left]() -> Outcomes {
    auto analysed = call_on_volume_while_it_answers(request.clip_path, [request, to_analyse] {
      Outcomes outcomes;
      for (const Field* f : to_analyse) {
        auto marks = analyse(*f, request);
        // A replaced search has no use for further fields, and a named field has no others. In
        // other cases one failing field does not keep the next from running.
        const bool stop =
            !marks && (marks.error().is(runtime::ErrorKind::Cancelled) || request.field_given);
        outcomes.emplace_back(std::string(f->name), std::move(marks));
        if (stop) break;
      }
      return outcomes;
    });
    if (analysed.answered()) return std::move(*analysed.value);
    // Tells the abandoned analyses to stay quiet. Their finished fields are lost too: each field
    // is reported as not answering.
    left->store(true);
    Outcomes silent;
    for (const Field* f : to_analyse)
      silent.emplace_back(std::string(f->name),
                          std::unexpected(volume_not_answering_error(analysed.volume)));
    return silent;
  });
  if (!ran) return std::unexpected(ran.error());

  std::vector<InClipMark> analysed;
  std::vector<UnsearchableField> unsearchable;
  for (auto& [name, marks] : *ran) {
    if (!marks) {
      // A cancelled search returns its error even if other fields found marks. Otherwise a failed
      // field is listed as unsearchable beside the marks of the rest.
      if (marks.error().is(runtime::ErrorKind::Cancelled) || request.field_given)
        return std::unexpected(marks.error().message());
      unsearchable.push_back({name, marks.error().message()});
      continue;
    }
    analysed.insert(analysed.end(), marks->begin(), marks->end());
  }
  const auto merged =
      merge_in_clip_marks(std::move(stored), std::move(analysed), request.field_given);
  return in_clip_answer_json(args.istek, args.id, merged, unsearchable);
}

}  // namespace corvak::klipte_ara
