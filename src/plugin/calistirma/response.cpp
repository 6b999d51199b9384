/*
 * Turns a plugin's raw output into proposals per clip, in three steps that must run in this order.
 * parse_plugin_response builds typed records from the text, validate_plugin_response refuses what
 * the plugin may not ask for, and actions_to_proposals cleans the texts and groups them by clip.
 * Unknown members travel from the first step to the second in the `other` maps, so the refusal can
 * name them. The last step checks neither clip ids nor the number of operations, so it relies on
 * the second. No state is kept between calls.
 */
#include "plugin/calistirma/response.h"

#include <algorithm>
#include <array>

#include "runtime/fill.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::plugin::calistirma {
namespace {

using nlohmann::json;

// Either the value or the error text, which parse_plugin_response puts behind its own prefix.
template <typename T>
using Read = std::expected<T, std::string>;

// Decides the wording of a refusal, not whether there is one: an unknown name that is missing here
// is refused as well, with the plainer message.
constexpr std::array<std::string_view, 14> kForbidden = {"move",
                                                         "trash",
                                                         "state",
                                                         "delete",
                                                         "rename",
                                                         "export",
                                                         "decision",
                                                         "overwrite",
                                                         "write_file",
                                                         "hard_delete",
                                                         "move_original",
                                                         "delete_original",
                                                         "filesystem_write",
                                                         "overwrite_original"};

// "error" belongs here because it is a known status; validate_plugin_response still turns it into
// a failure, but with the plugin's own message.
constexpr std::array<std::string_view, 4> kStatuses = {"success", "error", "no_result",
                                                       "clarification_required"};

bool forbidden(std::string_view name) {
  return std::ranges::find(kForbidden, name) != kForbidden.end();
}

// Counted on the text, before any value is built: the reader itself has no limit.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  // Brackets inside strings do not count. With a limit of 2, "[[[" returns true at the third
  // bracket, while a string holding "[[[" leaves the depth at 0.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      // A stray closing bracket must not wrap the unsigned depth round to a huge value. Whether
      // the brackets match is left to the reader.
      if (depth > 0) --depth;
    }
  }
  return false;
}

// Absent and null both mean none; a value that cannot be read as text is an error, not none.
Read<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto text = StrictRecord::value_as<std::string>(*it);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(*text);
}

Read<std::optional<std::int64_t>> optional_integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
  auto n = StrictRecord::value_as<std::int64_t>(*it);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int64_t>(*n);
}

// Only an absent member is reported as missing here. A null is handed to value_as like any other
// value.
Read<std::int64_t> required_integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fill_in("missing field `{}`", key));
  return StrictRecord::value_as<std::int64_t>(*it);
}

Read<std::string> required_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fill_in("missing field `{}`", key));
  return StrictRecord::value_as<std::string>(*it);
}

// The pointer refers into the parsed document, so it must not outlive it.
Read<const json*> object_of(const json& value, std::string_view record) {
  if (!value.is_object())
    return std::unexpected(json_invalid_type(value, "struct " + std::string(record)));
  return &value;
}

Read<Bulgu> read_finding(const json& value) {
  const json* o = nullptr;
  CORVAK_TRY_INTO(o, object_of(value, "Bulgu"));
  Bulgu b;
  CORVAK_TRY_INTO(b.start_ms, required_integer(*o, "start_ms"));
  CORVAK_TRY_INTO(b.end_ms, optional_integer(*o, "end_ms"));
  CORVAK_TRY_INTO(b.text, required_text(*o, "text"));
  return b;
}

Read<Eylem> read_action(const json& value) {
  const json* o = nullptr;
  CORVAK_TRY_INTO(o, object_of(value, "Eylem"));
  Eylem e;
  CORVAK_TRY_INTO(e.clip, required_integer(*o, "clip"));
  CORVAK_TRY_INTO(e.tag, optional_text(*o, "tag"));
  CORVAK_TRY_INTO(e.collection, optional_text(*o, "collection"));
  CORVAK_TRY_INTO(e.note, optional_text(*o, "note"));
  CORVAK_TRY_INTO(e.title, optional_text(*o, "title"));
  CORVAK_TRY_INTO(e.rating, optional_integer(*o, "rating"));
  // Absent or null leaves the finding empty, so that it does not count as an operation later.
  if (auto it = o->find("finding"); it != o->end() && !it->is_null()) {
    Bulgu b;
    CORVAK_TRY_INTO(b, read_finding(*it));
    e.finding = std::move(b);
  }
  CORVAK_TRY_INTO(e.kanit, optional_text(*o, "kanit"));
  // Has to list every member read above. One that is read but not listed would also land in
  // `other` and get the whole answer refused.
  static constexpr std::array<std::string_view, 8> kKnown = {
      "clip", "tag", "collection", "note", "title", "rating", "finding", "kanit"};
  // Unknown members are kept rather than refused here, because the refusal in
  // validate_plugin_response needs their names.
  for (const auto& [name, member] : o->items())
    if (std::ranges::find(kKnown, name) == kKnown.end()) e.other.emplace(name, member);
  return e;
}

// An absent or null list is an empty one. A single unreadable element fails the whole list, so no
// partial answer gets through.
template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const json& object, const char* key, ReadOne read_one) {
  std::vector<T> out;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) return std::unexpected(json_invalid_type(*it, "a sequence"));
  for (const json& element : *it) {
    auto one = read_one(element);
    if (!one) return std::unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

Read<EklentiYaniti> read_response(const json& root) {
  const json* o = nullptr;
  CORVAK_TRY_INTO(o, object_of(root, "EklentiYaniti"));
  EklentiYaniti r;
  CORVAK_TRY_INTO(r.status, optional_text(*o, "status"));
  // Done before any status check, since only the singular form is in kStatuses. An absent status
  // does not compare equal and stays none.
  if (r.status == "no_results") r.status = "no_result";
  CORVAK_TRY_INTO(r.message, optional_text(*o, "message"));
  CORVAK_TRY_INTO(r.actions, read_list<Eylem>(*o, "actions", read_action));
  CORVAK_TRY_INTO(r.issues,
                  read_list<KlipSorunu>(*o, "issues", [](const json& v) -> Read<KlipSorunu> {
                    const json* i = nullptr;
                    CORVAK_TRY_INTO(i, object_of(v, "KlipSorunu"));
                    KlipSorunu k;
                    CORVAK_TRY_INTO(k.clip, required_integer(*i, "clip"));
                    CORVAK_TRY_INTO(k.message, required_text(*i, "message"));
                    return k;
                  }));
  // The older form names the clip "id". It is turned into an action with only a tag, so the later
  // steps handle both lists with the same code.
  CORVAK_TRY_INTO(r.tags, read_list<Eylem>(*o, "tags", [](const json& v) -> Read<Eylem> {
                    const json* t = nullptr;
                    CORVAK_TRY_INTO(t, object_of(v, "EskiEtiket"));
                    Eylem e;
                    CORVAK_TRY_INTO(e.clip, required_integer(*t, "id"));
                    std::string tag;
                    CORVAK_TRY_INTO(tag, required_text(*t, "tag"));
                    e.tag = std::move(tag);
                    return e;
                  }));
  // The same rule as for an action: every member read above must be listed, or its presence makes
  // the answer refused.
  static constexpr std::array<std::string_view, 5> kKnown = {"status", "message", "actions",
                                                             "issues", "tags"};
  for (const auto& [name, member] : o->items())
    if (std::ranges::find(kKnown, name) == kKnown.end()) r.other.emplace(name, member);
  return r;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). "ş" is C5 9F, two bytes, and
// counts as one. The count is right only for valid UTF-8, which clean_plugin_text provides.
std::size_t characters(std::string_view utf8) {
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool in_batch(const std::vector<std::int64_t>& ids, std::int64_t clip) {
  return std::ranges::find(ids, clip) != ids.end();
}

// The order matches the branches in actions_to_proposals. If they differed, an action with two
// operations could be permitted as one kind and applied as another.
std::optional<std::string> action_kind(const Eylem& e) {
  if (e.tag) return "tag";
  if (e.collection) return "collection";
  if (e.note) return "note";
  if (e.title) return "title";
  if (e.rating) return "rating";
  if (e.finding) return "finding";
  return std::nullopt;
}

}  // namespace

std::expected<EklentiYaniti, std::string> parse_plugin_response(std::string_view text) {
  auto fail = [](std::string_view why) {
    return std::unexpected("Eklenti geçerli bir cevap vermedi: " + std::string(why));
  };
  const std::string_view trimmed = trim_white(text);
  // Runs on the same trimmed view the reader gets, so both judge the same text.
  if (nested_deeper_than(trimmed, kPluginResponseDepthLimit))
    return fail("recursion limit exceeded");
  auto parsed = read_strict_json(trimmed);
  if (!parsed) return fail(parsed.error());
  auto response = read_response(*parsed);
  if (!response) return fail(response.error());
  return response;
}

std::optional<std::string> clean_plugin_text(std::string_view text, std::size_t limit) {
  // Comes first because the byte scan and the character count below need valid UTF-8.
  std::string out = utf8_lossy(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    // Tabs and line breaks are covered too, so "a\tb" becomes "a b". The controls above 0x7F take
    // two bytes, C2 80 to C2 9F, and both are replaced by one blank; the string shrinks by one and
    // the scan goes on behind it. C2 A0 and above stay.
    if (byte < 0x20 || byte == 0x7F) {
      out[i] = ' ';
    } else if (byte == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      out.replace(i, 2, " ");  // U+0080..U+009F
    }
  }
  const std::string_view trimmed = trim_white(out);
  // Measured after trimming, so blanks at the ends do not use up the limit.
  if (trimmed.empty() || characters(trimmed) > limit) return std::nullopt;
  // The view points into the local `out`, so the text has to be copied.
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, std::string> validate_plugin_response(
    const EklentiYaniti& response, const std::vector<std::int64_t>& clip_ids) {
  const std::string status = response.status.value_or("success");
  if (std::ranges::find(kStatuses, status) == kStatuses.end())
    return std::unexpected(fill_in("Eklenti desteklenmeyen '{}' sonuç durumunu verdi.", status));
  // Also holds for "error": such an answer with actions gets this refusal and not its own message.
  if (status != "success" && (!response.actions.empty() || !response.tags.empty()))
    return std::unexpected(
        fill_in("Eklenti '{}' durumuyla birlikte uygulanabilir sonuç döndüremez.", status));

  if (!response.other.empty()) {
    // The map is sorted, so with several unknown members the first in byte order is the one tested
    // and named.
    const std::string& first = response.other.begin()->first;
    if (forbidden(first))
      return std::unexpected(
          fill_in("Eklenti '{}' istedi. Eklentiler dosya sistemi veya dışa aktarma işlemi yapamaz.",
                  first));
    return std::unexpected(fill_in("Eklenti desteklenmeyen '{}' çıktısını verdi.", first));
  }

  auto check_action = [&](const Eylem& e) -> std::expected<void, std::string> {
    if (!in_batch(clip_ids, e.clip))
      return std::unexpected(
          fill_in("Eklenti kendisine verilmeyen {} numaralı klip için sonuç döndürdü.", e.clip));
    if (!e.other.empty()) {
      // All names are scanned before the general refusal, so a forbidden one takes precedence:
      // with "abc" and "move" the message names "move".
      for (const auto& [name, value] : e.other)
        if (forbidden(name))
          return std::unexpected(
              fill_in("Eklenti '{}' istedi. Eklentiler klip silemez, taşıyamaz, karar veremez — bu "
                      "kullanıcının işi.",
                      name));
      return std::unexpected(
          fill_in("Eklenti desteklenmeyen '{}' işlemini istedi.", e.other.begin()->first));
    }
    // `kanit` is not counted, since it only gives the reason for an operation. A tag with a note
    // makes 2 and is refused; a clip with `kanit` alone makes 0 and is refused too.
    const int operations = int(e.tag.has_value()) + int(e.collection.has_value()) +
                           int(e.note.has_value()) + int(e.title.has_value()) +
                           int(e.rating.has_value()) + int(e.finding.has_value());
    if (operations != 1)
      return std::unexpected(
          std::string("Her eklenti eylemi tam olarak bir desteklenen işlem içermeli."));
    return {};
  };
  for (const auto* list : {&response.actions, &response.tags})
    for (const Eylem& e : *list) CORVAK_TRY(check_action(e));

  for (const KlipSorunu& issue : response.issues) {
    if (!in_batch(clip_ids, issue.clip))
      return std::unexpected(
          fill_in("Eklenti kendisine verilmeyen {} numaralı klip için hata bildirdi.", issue.clip));
    // A message that is empty after cleaning or longer than 500 characters refuses the whole
    // answer, unlike the general message below.
    if (!clean_plugin_text(issue.message, 500))
      return std::unexpected(
          fill_in("Eklenti {} numaralı klip için geçersiz hata metni döndürdü.", issue.clip));
  }

  // An unusable message is dropped without a refusal, because it is only shown in the summary or
  // as the error text.
  std::optional<std::string> message =
      response.message ? clean_plugin_text(*response.message, 500) : std::nullopt;
  // Tested last, so a malformed answer is reported as such even when its status is "error".
  if (status == "error")
    return std::unexpected(message ? *message : std::string("Eklenti işlemi tamamlayamadı."));
  return message;
}

std::map<std::int64_t, ClipProposals> actions_to_proposals(
    const EklentiYaniti& response, const std::optional<std::vector<std::string>>& proposal_kinds) {
  std::map<std::int64_t, ClipProposals> out;
  auto allowed = [&](const std::string& kind) {
    return !proposal_kinds || std::ranges::find(*proposal_kinds, kind) != proposal_kinds->end();
  };
  for (const auto* list : {&response.actions, &response.tags}) {
    for (const Eylem& e : *list) {
      const auto kind = action_kind(e);
      // Must come before out[e.clip], so that an ignored kind leaves no entry behind.
      if (!kind || !allowed(*kind)) continue;
      // An unusable reason is dropped alone; the proposal is kept without it.
      const std::optional<std::string> reason =
          e.kanit ? clean_plugin_text(*e.kanit, 300) : std::nullopt;
      // Creates the entry even if the text is then found unusable; the erase at the end removes
      // entries left empty.
      ClipProposals& p = out[e.clip];
      if (e.tag) {
        if (auto t = clean_plugin_text(*e.tag, 60)) p.tags.push_back({*t, reason});
      } else if (e.collection) {
        if (auto t = clean_plugin_text(*e.collection, 80)) p.collections.push_back({*t, reason});
      } else if (e.note) {
        // Note, title and rating hold one value, so a later usable action for the same clip
        // replaces an earlier one, while tags, collections and findings add up.
        if (auto t = clean_plugin_text(*e.note, 500)) p.note = ProposedText{*t, reason};
      } else if (e.title) {
        if (auto t = clean_plugin_text(*e.title, 120)) p.title = *t;
      } else if (e.rating) {
        // An out-of-range rating is moved to the nearest end, not refused: 9 becomes 5 and -2
        // becomes 0.
        p.rating = std::clamp<std::int64_t>(*e.rating, 0, 5);
      } else if (e.finding) {
        // A negative start is raised to 0; the end is passed on as the plugin gave it.
        if (auto t = clean_plugin_text(e.finding->text, 2000))
          p.findings.push_back(
              {std::max<std::int64_t>(e.finding->start_ms, 0), e.finding->end_ms, *t});
      }
    }
  }
  // Not subject to `proposal_kinds`, and a clip may get an entry from its issues alone.
  for (const KlipSorunu& issue : response.issues)
    if (auto m = clean_plugin_text(issue.message, 500)) out[issue.clip].issues.push_back(*m);
  // A clip whose every proposal was dropped has none.
  std::erase_if(out, [](const auto& entry) { return entry.second == ClipProposals{}; });
  return out;
}

}  // namespace corvak::plugin::calistirma
