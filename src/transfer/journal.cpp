/*
 * Turns job records into lines of JSON and back. On the way out, journal_line_text picks the tag
 * and members by the variant's type and append_journal_line writes the result to the job's file.
 * On the way in, read_journal_lines splits the text and hands each line to read_journal_record,
 * where errors thrown by the field readers become the returned message. Writer and reader agree
 * only by spelling tags and members alike, so a change to one needs the same change in the other.
 */
#include "transfer/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"

namespace corvak::transfer {
namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// A word's position is its TransferState value: transfer_state_word indexes with the enum and
// read_state casts the index back, so both orders must stay equal.
constexpr std::array<std::string_view, 4> kStateWords = {"calisiyor", "duraklatildi", "bekliyor",
                                                         "sirada"};
// The position is the case number in read_journal_record: "hal" stands at 5 and is read by case 5.
// A new tag goes at the end.
constexpr std::array<std::string_view, 9> kTags = {"bas", "birim", "dosya", "toplam", "klasor",
                                                   "hal", "yedek", "ek",    "tur"};

ojson to_ordered(const json& value) { return ojson(value); }

void put_dogrulanan(ojson& out, const Dogrulanan& d) {
  out["yol"] = d.yol;
  out["boy"] = d.boy;
  out["degisme"] = d.degisme;
  // Left out when empty, whereas kimlik and kopan are written as null; optional_text reads both
  // forms as no value.
  if (d.karma) out["karma"] = *d.karma;
}

struct ParseError {
  std::string text;
};

// Checks presence only: a null passes here and is left to the caller's type check, while args and
// deger take it as it is. The reference points into obj.
const json& required(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) throw ParseError{std::string("missing field `") + name + "`"};
  return *it;
}

std::string text_of(const json& v, const char* name) {
  if (!v.is_string()) throw ParseError{std::string("`") + name + "` is not text"};
  return v.get<std::string>();
}

std::optional<std::string> optional_text(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return text_of(*it, name);
}

std::uint64_t unsigned_of(const json& v, const char* name) {
  // Negative and fractional numbers are refused: nlohmann uses its unsigned type only for
  // non-negative integers.
  if (!v.is_number_unsigned())
    throw ParseError{std::string("`") + name + "` is not an unsigned integer"};
  return v.get<std::uint64_t>();
}

std::int64_t signed_of(const json& v, const char* name) {
  // Tested first because is_number_integer is true for unsigned values too, and
  // 9223372036854775808 would turn negative in the plain conversion.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX))
      throw ParseError{std::string("`") + name + "` is too large"};
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_number_integer()) throw ParseError{std::string("`") + name + "` is not an integer"};
  return v.get<std::int64_t>();
}

bool bool_or(const json& obj, const char* name, bool fallback) {
  auto it = obj.find(name);
  // Only absence gives the fallback; a null throws, unlike in optional_text.
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) throw ParseError{std::string("`") + name + "` is not a boolean"};
  return it->get<bool>();
}

Dogrulanan read_dogrulanan(const json& obj) {
  return {text_of(required(obj, "yol"), "yol"), unsigned_of(required(obj, "boy"), "boy"),
          signed_of(required(obj, "degisme"), "degisme"), optional_text(obj, "karma")};
}

// Takes the word or its number: "bekliyor" and 2 both give Bekliyor, while 4 or an unknown word
// throws.
TransferState read_state(const json& v) {
  if (v.is_string()) {
    for (size_t i = 0; i < kStateWords.size(); ++i) {
      if (v.get<std::string>() == kStateWords[i]) return static_cast<TransferState>(i);
    }
  } else if (v.is_number_unsigned() && v.get<std::uint64_t>() < kStateWords.size()) {
    return static_cast<TransferState>(v.get<std::uint64_t>());
  }
  throw ParseError{"unknown variant of `hal`"};
}

}  // namespace

std::string_view transfer_state_word(TransferState state) {
  return kStateWords[static_cast<size_t>(state)];
}

std::string journal_line_text(const Satir& line) {
  ojson out;
  // A type added to Satir without a branch of its own falls into the last else and would be tagged
  // "tur" if it has a deger.
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, satir::Bas>) {
          out["t"] = "bas";
          out["komut"] = l.komut;
          out["args"] = to_ordered(l.args);
          out["hedef"] = l.hedef;
          out["baslangic"] = l.baslangic;
          out["sirada"] = l.sirada;
        } else if constexpr (std::is_same_v<L, satir::BirimLine>) {
          out["t"] = "birim";
          out["yol"] = l.birim.yol;
          out["kimlik"] = l.birim.kimlik ? ojson(*l.birim.kimlik) : ojson(nullptr);
          out["ad"] = l.birim.ad;
          out["hedef"] = l.birim.hedef;
        } else if constexpr (std::is_same_v<L, satir::Dosya>) {
          out["t"] = "dosya";
          put_dogrulanan(out, l.dosya);
        } else if constexpr (std::is_same_v<L, satir::Toplam>) {
          out["t"] = "toplam";
          out["toplam"] = l.toplam;
        } else if constexpr (std::is_same_v<L, satir::Klasor>) {
          out["t"] = "klasor";
          out["kaynak"] = l.kaynak;
          out["ad"] = l.ad;
        } else if constexpr (std::is_same_v<L, satir::Hal>) {
          out["t"] = "hal";
          out["hal"] = transfer_state_word(l.hal);
          out["kopan"] = l.kopan ? ojson(*l.kopan) : ojson(nullptr);
          out["biten"] = l.biten;
        } else if constexpr (std::is_same_v<L, satir::Yedek>) {
          out["t"] = "yedek";
          put_dogrulanan(out, l.dosya);
        } else if constexpr (std::is_same_v<L, satir::Ek>) {
          out["t"] = "ek";
          out["anahtar"] = l.anahtar;
          out["deger"] = to_ordered(l.deger);
        } else {
          out["t"] = "tur";
          out["deger"] = to_ordered(l.deger);
        }
      },
      line);
  // Line breaks inside strings are escaped, so the record stays on one line. Bytes that are not
  // valid UTF-8 become U+FFFD instead of making dump throw, so such a path does not read back as
  // it was.
  std::string text = out.dump(-1, ' ', false, ojson::error_handler_t::replace);
  text += '\n';
  return text;
}

void append_journal_line(const fs::path& folder, std::string_view job_id, const Satir& line) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows up at the open below
  const std::string text = journal_line_text(line);
  const fs::path file = folder / (std::string(job_id) + ".jsonl");
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno and could loop for ever, so it ends as EIO.
        error = n < 0 ? errno : EIO;
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // close can report a late write error, but the first error is the one kept for the log.
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  if (error != 0)
    write_log_line(kLogWarning, "aktarım günlüğü yazılamadı: " + os_error_text(error));
}

std::expected<Satir, std::string> read_journal_record(std::string_view line) {
  // A repeated key at any depth (a job's arguments included) refuses the line.
  auto parsed = read_strict_json(line);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  json obj = std::move(*parsed);
  if (!obj.is_object()) return std::unexpected(std::string("a line must be one JSON object"));
  try {
    const std::string tag = text_of(required(obj, "t"), "t");
    // An unknown tag gives the index 9, one past the last, and lands in default.
    switch (std::find(kTags.begin(), kTags.end(), tag) - kTags.begin()) {
      case 0:
        return satir::Bas{text_of(required(obj, "komut"), "komut"), required(obj, "args"),
                          text_of(required(obj, "hedef"), "hedef"),
                          signed_of(required(obj, "baslangic"), "baslangic"),
                          bool_or(obj, "sirada", false)};
      case 1: {
        Birim b{text_of(required(obj, "yol"), "yol"), optional_text(obj, "kimlik"), "",
                bool_or(obj, "hedef", false)};
        // contains comes first because operator[] would insert a null for a missing key. An absent
        // ad stays empty.
        if (obj.contains("ad")) b.ad = text_of(obj["ad"], "ad");
        return satir::BirimLine{std::move(b)};
      }
      case 2:
        return satir::Dosya{read_dogrulanan(obj)};
      case 3:
        return satir::Toplam{unsigned_of(required(obj, "toplam"), "toplam")};
      case 4:
        return satir::Klasor{text_of(required(obj, "kaynak"), "kaynak"),
                             text_of(required(obj, "ad"), "ad")};
      case 5: {
        satir::Hal h{read_state(required(obj, "hal")), optional_text(obj, "kopan"), 0};
        // A missing biten counts as 0, a null one refuses the line.
        if (obj.contains("biten")) h.biten = unsigned_of(obj["biten"], "biten");
        return h;
      }
      case 6:
        return satir::Yedek{read_dogrulanan(obj)};
      case 7:
        return satir::Ek{text_of(required(obj, "anahtar"), "anahtar"), required(obj, "deger")};
      case 8:
        return satir::Tur{required(obj, "deger")};
      default:
        return std::unexpected("unknown variant `" + tag + "`");
    }
  } catch (const ParseError& e) {
    return std::unexpected(e.text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::vector<Satir> read_journal_lines(std::string_view text) {
  std::vector<Satir> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // With no LF left, nl is npos and substr takes the whole rest, so a last line without its LF
    // is still tried; one cut off halfway fails to parse and is dropped.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto rec = read_journal_record(line)) lines.push_back(std::move(*rec));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace corvak::transfer
