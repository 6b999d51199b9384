#include "runtime/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "runtime/text.h"

namespace corvak {
inline namespace runtime {
namespace {

std::string lowercase_through_utf16(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// A case map serves one thread at a time.
UCaseMap* root_case_map() {
  thread_local const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode error = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
    return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(error) ? opened : nullptr);
  }();
  return map.get();
}

}  // namespace

std::string lowercase_unicode(std::string_view text) {
  // Plain ASCII lowers to itself but for A-Z in the root locale; names of
  // camera files nearly always are.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Well-formed UTF-8 is lowered in place of a round trip through UTF-16;
  // broken bytes keep the round trip, which reads them as U+FFFD.
  UCaseMap* map = root_case_map();
  if (!map || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4) ||
      !is_valid_utf8(text))
    return lowercase_through_utf16(text);
  std::string out(text.size() + 8, '\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &error);
    if (U_SUCCESS(error)) {  // a full buffer only warns that no NUL follows
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    out.assign(static_cast<std::size_t>(length), '\0');
  }
  return lowercase_through_utf16(text);
}

}  // namespace runtime
}  // namespace corvak
