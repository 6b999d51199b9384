/*
 * Stores raw segments as JSON text and reads them back with strict checks. Writing goes through
 * the generated writers and an ordered JSON type; reading passes from read_raw_segments to
 * read_segment and read_word, which fetch a record's members with fields and then check the type
 * of each. Errors travel up as text, and the first one ends the read, so a caller gets the
 * complete list or a message. Key order matters on both sides, because a record may also be stored
 * as a plain array.
 */
#include "transcribe/ham_desifre.h"

#include <array>

#include <nlohmann/json.hpp>

#include "runtime/json_fields.h"
#include "runtime/strict_json.h"

namespace corvak::transcribe {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Either the value read or a message that says what was wrong.
template <typename T>
using Read = std::expected<T, std::string>;

// Record fields in their stored order; an array form holds their values so.
constexpr auto kSegmentKeys =
    std::to_array<std::string_view>({"metin", "baslangic", "bitis", "kelimeler"});
// The position of a key is also its index in the result of fields: the readers take 3 for olasilik
// and 4 for kaynak. Both key lists must begin with the same three keys for timed_text.
constexpr auto kWordKeys =
    std::to_array<std::string_view>({"metin", "baslangic", "bitis", "olasilik", "kaynak"});

// Finds the members of a record in key order, from an object or from an array of exactly N values:
// ["a", 0, 900, []] reads like a segment object with these values. The pointers lead into value,
// which must outlive them. Keys of an object that are not in the list are ignored.
template <std::size_t N>
Read<std::array<const json*, N>> fields(const json& value,
                                        const std::array<std::string_view, N>& keys,
                                        std::string_view record) {
  std::array<const json*, N> out{};
  if (value.is_array()) {
    if (value.size() != N)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct " + std::string(record) + " with " +
                             std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object())
    return std::unexpected("invalid type: expected struct " + std::string(record));
  for (std::size_t i = 0; i < N; ++i) {
    const auto found = value.find(std::string(keys[i]));
    if (found == value.end())
      return std::unexpected("missing field `" + std::string(keys[i]) + "`");
    out[i] = &*found;
  }
  return out;
}

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

Read<std::string> text_field(const json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(wrong_type(key, "a string"));
  return v.get<std::string>();
}

// Refuses floats, even 3.0, and unsigned values above INT64_MAX. The signed test has to exclude
// unsigned numbers, since is_number_integer is true for both.
Read<std::int64_t> integer_field(const json& v, std::string_view key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::unexpected(wrong_type(key, "an integer"));
}

struct TimedText {
  std::string metin;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The first three fields, which both records share.
template <std::size_t N>
Read<TimedText> timed_text(const std::array<const json*, N>& f) {
  // Fields are checked in stored order, so with several bad ones the message names the first.
  auto metin = text_field(*f[0], "metin");
  if (!metin) return std::unexpected(metin.error());
  auto start = integer_field(*f[1], "baslangic");
  if (!start) return std::unexpected(start.error());
  auto end = integer_field(*f[2], "bitis");
  if (!end) return std::unexpected(end.error());
  return TimedText{std::move(*metin), *start, *end};
}

Read<Kelime> read_word(const json& value) {
  auto f = fields(value, kWordKeys, "Kelime");
  if (!f) return std::unexpected(f.error());
  auto timed = timed_text(*f);
  if (!timed) return std::unexpected(timed.error());
  // Any JSON number will do here, so a probability stored as 1 is read as 1.0.
  if (!(*f)[3]->is_number()) return std::unexpected(wrong_type("olasilik", "a number"));
  auto kaynak = text_field(*(*f)[4], "kaynak");
  if (!kaynak) return std::unexpected(kaynak.error());
  // Only the two sources that timed_words writes are accepted. A new one has to be added here too,
  // or stored words that carry it can no longer be read.
  if (*kaynak != kWordTimesDtw && *kaynak != kWordTimesTokenOffset)
    return std::unexpected("unknown variant `" + *kaynak + "`, expected `dtw` or `token_offset`");
  return Kelime{std::move(timed->metin), timed->start, timed->end, (*f)[3]->get<double>(),
                std::move(*kaynak)};
}

Read<HamBolut> read_segment(const json& value) {
  auto f = fields(value, kSegmentKeys, "HamBolut");
  if (!f) return std::unexpected(f.error());
  auto timed = timed_text(*f);
  if (!timed) return std::unexpected(timed.error());
  const json& words = *(*f)[3];
  if (!words.is_array()) return std::unexpected(wrong_type("kelimeler", "a sequence"));
  HamBolut segment{std::move(timed->metin), timed->start, timed->end, {}};
  // One bad word fails the whole segment, and through read_raw_segments the whole list.
  for (const json& w : words) {
    auto word = read_word(w);
    if (!word) return std::unexpected(word.error());
    segment.kelimeler.push_back(std::move(*word));
  }
  return segment;
}

}  // namespace

// Writing only, in the stored key order; reading goes through the strict
// reader above.
CORVAK_JSON_WRITER(Kelime, metin, baslangic, bitis, olasilik, kaynak)
CORVAK_JSON_WRITER(HamBolut, metin, baslangic, bitis, kelimeler)

std::string raw_segments_json(const std::vector<HamBolut>& segments) {
  // ordered keeps keys as the writers add them, whereas plain json would sort them by name. The
  // output is compact, non-ASCII text stays as it is, and invalid UTF-8 is replaced instead of
  // making dump throw.
  return ordered(segments).dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// An empty array is valid and gives an empty list, distinct from an error.
std::expected<std::vector<HamBolut>, std::string> read_raw_segments(std::string_view text) {
  auto parsed = read_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected("invalid type: expected a sequence of HamBolut");
  std::vector<HamBolut> segments;
  for (const json& value : *parsed) {
    auto segment = read_segment(value);
    if (!segment) return std::unexpected(segment.error());
    segments.push_back(std::move(*segment));
  }
  return segments;
}

}  // namespace corvak::transcribe
