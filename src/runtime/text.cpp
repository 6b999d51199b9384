/*
 * Scans UTF-8 by hand and offers small string edits beside it. One private scanner classifies the
 * bytes at a position, and both the fault finder and the lossy converter step through the text
 * with it, so they agree on where a bad piece starts and ends. The other helpers work on plain
 * bytes, and none of the functions keeps state between calls.
 */
#include "runtime/text.h"

#include <algorithm>

namespace corvak {
inline namespace runtime {
namespace {

struct Sequence {
  size_t valid_length;   // whole valid sequence at the position, or 0
  size_t prefix_length;  // bytes that start a valid sequence (at least 1)
};

// Follows the well-formed table of the Unicode standard, so overlongs and
// surrogates are rejected and a bad piece is its maximal valid prefix.
Sequence sequence_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {1, 1};
  size_t len;
  // The narrowed range applies to the second byte alone: after E0 it starts at A0, after ED it
  // ends at 9F, after F0 it starts at 90, and after F4 it ends at 8F, which keeps out values above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  size_t have = 1;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char next = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (next < min || next > max) break;
    ++have;
  }
  // For E2 82 41 the loop stops at 41 with have = 2 and len = 3, giving {0, 2}: the caller skips
  // two bytes and reads 41 afresh.
  return {have == len ? len : 0, have};
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (seq.valid_length == 0) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const bool valid_lead = lead >= 0xC2 && lead <= 0xF4;
      // Reaching the end counts as incomplete only behind a byte that can start a longer sequence:
      // a final E2 82 may still be completed, a final 80 or FF cannot.
      return Utf8Fault{i, seq.prefix_length, valid_lead && i + seq.prefix_length >= bytes.size()};
    }
    i += seq.valid_length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (seq.valid_length > 0) {
      out.append(bytes.substr(i, seq.valid_length));
      i += seq.valid_length;
    } else {
      out += "\xEF\xBF\xBD";
      i += seq.prefix_length;
    }
  }
  return out;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Characters are counted at their first byte, so the cut falls right before the one past the
    // limit: "aéb" with limit 2 is cut at byte 3, after both bytes of é.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == limit)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string_view trim_white(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(ws);
  // The result points into the caller's text and must not outlive it.
  return text.substr(first, last - first + 1);
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string avoid_reserved_device_name(std::string name) {
  // A name without a dot is all stem. "com1.txt" has stem 4 and becomes "com1_.txt"; "com10" has
  // five characters and stays.
  const std::size_t stem = std::min(name.find('.'), name.size());
  const std::string lower = ascii_lower(std::string_view(name).substr(0, stem));
  const bool numbered = lower.size() == 4 &&
                        (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
                        lower[3] <= '9';
  if (numbered || lower == "con" || lower == "prn" || lower == "aux" || lower == "nul")
    name.insert(stem, "_");
  return name;
}

}  // namespace runtime
}  // namespace corvak
