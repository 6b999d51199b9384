#include "runtime/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvak {

std::string lowercase_unicode(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace corvak
