// Normalisers of tokenizer.json: Unicode forms, case, stripping, replacing,
// prepending and the precompiled character map of SentencePiece models.
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

#include "tokenizer/parts.h"
#include "tokenizer/regex.h"

namespace corvak::embedder::tokenizer {

// Length of a UTF-8 sequence judged from its first byte. A byte that cannot start a sequence
// counts as 1, so loops that step by this value always move forward.
size_t utf8_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Expects valid UTF-8: continuation bytes are masked and not checked.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = std::min(utf8_length(c), s.size() - i);
    // 0x7F >> len clears the length marker of the lead byte, leaving 0x1F, 0x0F or 0x07 for two,
    // three or four bytes.
    char32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The inverse of decode_utf8 for one code point. U+011F takes the two-byte branch: 0x11F >> 6 is
// 4, giving C4, and the low six bits 0x1F give 9F.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

class UnicodeForm final : public Normalizer {
 public:
  enum Form { NFC, NFD, NFKC, NFKD };
  explicit UnicodeForm(Form f) : form_(f) {}
  std::expected<void, std::string> normalize(std::string& text) const override {
    UErrorCode status = U_ZERO_ERROR;
    // Points to a shared instance that ICU owns, so it must not be deleted.
    const icu::Normalizer2* n = nullptr;
    switch (form_) {
      case NFC:
        n = icu::Normalizer2::getNFCInstance(status);
        break;
      case NFD:
        n = icu::Normalizer2::getNFDInstance(status);
        break;
      case NFKC:
        n = icu::Normalizer2::getNFKCInstance(status);
        break;
      case NFKD:
        n = icu::Normalizer2::getNFKDInstance(status);
        break;
    }
    if (U_FAILURE(status))
      return std::unexpected(std::string("Unicode normalleştirme: ") + u_errorName(status));
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
      return std::unexpected(std::string("Unicode normalleştirme: ") + u_errorName(status));
    text = to_utf8(out);
    return {};
  }

 private:
  Form form_;
};

class Lowercase final : public Normalizer {
 public:
  std::expected<void, std::string> normalize(std::string& text) const override {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    // The root locale keeps the result independent of the machine's language: "I" becomes "i" even
    // where the system is set to Turkish.
    u.toLower(icu::Locale::getRoot());
    text = to_utf8(u);
    return {};
  }
};

// Drops nonspacing marks that stand as characters of their own. A composed "é" (U+00E9) is a
// letter and passes unchanged, so accents go only if a decomposing form such as NFD ran earlier in
// the sequence.
class StripAccents final : public Normalizer {
 public:
  std::expected<void, std::string> normalize(std::string& text) const override {
    std::string out;
    for (char32_t c : decode_utf8(text))
      if (u_charType(c) != U_NON_SPACING_MARK) append_utf8(out, c);
    text = std::move(out);
    return {};
  }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  std::expected<void, std::string> normalize(std::string& text) const override {
    // Works on code points because white space beyond ASCII, such as U+3000, takes several bytes.
    std::vector<char32_t> cs = decode_utf8(text);
    size_t a = 0, b = cs.size();
    if (left_)
      while (a < b && u_isUWhiteSpace(cs[a])) ++a;
    // The bound b > a stops the right end at the left one, so text made only of white space
    // becomes empty.
    if (right_)
      while (b > a && u_isUWhiteSpace(cs[b - 1])) --b;
    std::string out;
    for (size_t i = a; i < b; ++i) append_utf8(out, cs[i]);
    text = std::move(out);
    return {};
  }

 private:
  bool left_, right_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string p) : prepend_(std::move(p)) {}
  std::expected<void, std::string> normalize(std::string& text) const override {
    // Empty text stays empty and does not turn into a lone prefix.
    if (!text.empty()) text.insert(0, prepend_);
    return {};
  }

 private:
  std::string prepend_;
};

// Replaces each match of a regex, or of a literal when re_ is null, by a fixed text that is
// inserted as it stands.
class Replace final : public Normalizer {
 public:
  Replace(std::string literal, std::shared_ptr<const Regex> re, std::string content)
      : literal_(std::move(literal)), re_(std::move(re)), content_(std::move(content)) {}
  std::expected<void, std::string> normalize(std::string& text) const override {
    auto matches = re_ ? re_->find_all(text) : find_literal(text, literal_);
    if (matches.empty()) return {};
    std::string out;
    size_t prev = 0;
    // Matches are byte ranges into the old text and must come in ascending order without overlap,
    // since each step copies the gap from prev to s. Replacing " " by "_" in "a b" uses the range
    // 1 to 2: "a", then "_", then the tail "b". Inserted text is not searched again.
    for (auto [s, e] : matches) {
      out.append(text, prev, s - prev);
      out += content_;
      prev = e;
    }
    out.append(text, prev, std::string::npos);
    text = std::move(out);
    return {};
  }

 private:
  std::string literal_;
  std::shared_ptr<const Regex> re_;
  std::string content_;
};

// Runs its parts in order, each on the previous one's result. The first error stops the run, and
// text then keeps the changes made so far.
class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  std::expected<void, std::string> normalize(std::string& text) const override {
    for (const auto& p : parts_)
      if (auto r = p->normalize(text); !r) return r;
    return {};
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

// Decodes base64, skipping padding and line breaks wherever they occur. In "QQ==" each Q is 16, so
// acc is 16 * 64 + 16 = 1040 with 12 bits; shifting by 4 gives 65, "A", and the last 4 bits are
// dropped.
std::expected<std::string, std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int v = value(c);
    if (v < 0) return std::unexpected(std::string("precompiled_charsmap base64 değil"));
    // Old bits run off the top of acc harmlessly, because fewer than 8 pending bits are ever
    // needed from earlier characters.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// SentencePiece's precompiled map: a double-array trie (darts-clone units)
// from UTF-8 sequences to offsets into a block of NUL-ended replacements.
class Precompiled final : public Normalizer {
 public:
  // Splits the blob into its three parts: a 4-byte trie size in the machine's byte order, that
  // many bytes of trie units, and the replacement texts.
  static std::expected<std::unique_ptr<Precompiled>, std::string> make(std::string_view blob) {
    if (blob.size() < 4) return std::unexpected(std::string("precompiled_charsmap çok kısa"));
    uint32_t trie_bytes = 0;
    std::memcpy(&trie_bytes, blob.data(), 4);
    // The size is compared with what remains after the header, which cannot wrap because at least
    // 4 bytes are known to be there. The copies below rely on this check.
    if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
      return std::unexpected(std::string("precompiled_charsmap bozuk"));
    auto p = std::unique_ptr<Precompiled>(new Precompiled());
    p->units_.resize(trie_bytes / 4);
    std::memcpy(p->units_.data(), blob.data() + 4, trie_bytes);
    p->normalized_.assign(blob.substr(4 + trie_bytes));
    return p;
  }

  std::expected<void, std::string> normalize(std::string& text) const override {
    // transform reads units_[0] without a test, so an empty trie has to stop here.
    if (text.empty() || units_.empty()) return {};
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      return std::unexpected(std::string("grafem ayırıcı: ") + u_errorName(status));
    // The iterator works on u itself, so u must stay alive and unchanged through the loop. The
    // boundaries it returns count UTF-16 units, not bytes.
    it->setText(u);
    std::string out;
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      std::string grapheme = to_utf8(u.tempSubStringBetween(start, end));
      // Whole short graphemes are looked up first, then each character alone.
      if (grapheme.size() < 6) {
        // A hit replaces the whole grapheme, even when the matching key is only its beginning. An
        // empty replacement is a hit too and deletes the text; only nullopt means not found.
        if (auto norm = transform(grapheme)) {
          out += *norm;
          continue;
        }
      }
      for (size_t i = 0; i < grapheme.size();) {
        size_t len =
            std::min(utf8_length(static_cast<unsigned char>(grapheme[i])), grapheme.size() - i);
        std::string_view ch(grapheme.data() + i, len);
        if (auto norm = transform(ch))
          out += *norm;
        else
          out += ch;
        i += len;
      }
    }
    text = std::move(out);
    return {};
  }

 private:
  Precompiled() = default;

  // Distance to a unit's children. Bit 9 set makes the shift 8 rather than 0, so a stored 1 means
  // 1 without the flag and 256 with it.
  static uint32_t offset(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
  // Bit 31 stays in the label, so a unit that has it set, as value units do, never equals a key
  // byte.
  static uint32_t label(uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
  static bool has_leaf(uint32_t unit) { return (unit >> 8) & 1; }
  static uint32_t value(uint32_t unit) { return unit & ((1u << 31) - 1); }

  // The value of the shortest key that is a prefix of `key`, if any.
  std::optional<std::string_view> transform(std::string_view key) const {
    size_t node = 0;
    uint32_t unit = units_[node];
    node ^= offset(unit);
    for (unsigned char c : key) {
      if (c == 0) break;
      node ^= c;
      // The index comes from file data, so it is checked after every step before it is used.
      if (node >= units_.size()) return std::nullopt;
      unit = units_[node];
      if (label(unit) != c) return std::nullopt;
      node ^= offset(unit);
      if (node >= units_.size()) return std::nullopt;
      // A key ends at this unit. Its value sits in the child reached without a further byte, which
      // is where node points after the offset was applied.
      if (has_leaf(unit)) {
        size_t at = value(units_[node]);
        if (at >= normalized_.size()) return std::nullopt;
        size_t end = normalized_.find('\0', at);
        // The last replacement may lack its closing NUL and then runs to the end of the block.
        if (end == std::string::npos) end = normalized_.size();
        return std::string_view(normalized_).substr(at, end - at);
      }
    }
    return std::nullopt;
  }

  std::vector<uint32_t> units_;
  std::string normalized_;
};

// Returns a literal with a null regex, or an empty literal with a compiled one; Replace tells the
// two apart by the null pointer. A regex that does not compile gives its error text.
std::expected<std::pair<std::string, std::shared_ptr<const Regex>>, std::string> read_pattern(
    const Json& j) {
  if (j.contains("String"))
    return std::pair{j.at("String").get<std::string>(), std::shared_ptr<const Regex>()};
  if (j.contains("Regex")) {
    auto re = Regex::compile(j.at("Regex").get<std::string>());
    if (!re) return std::unexpected(re.error());
    return std::pair{std::string(), *re};
  }
  return std::unexpected(std::string("desen String ya da Regex olmalı"));
}

}  // namespace

// Shared with the pre-tokenizers' Split.
std::expected<std::pair<std::string, std::shared_ptr<const Regex>>, std::string> read_split_pattern(
    const Json& j) {
  return read_pattern(j);
}

// Builds the normaliser that a JSON object describes. A null pointer is a success that means
// "nothing to do", so callers must test for it separately from the error. Missing required members
// throw the JSON library's exception.
std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const Json& j) {
  if (j.is_null()) return nullptr;
  const std::string type = j.at("type").get<std::string>();
  if (type == "Sequence") {
    // Passes this same function on for the parts, so sequences may be nested.
    auto parts = make_each<Normalizer>(j.at("normalizers"), make_normalizer);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  if (type == "NFC") return std::make_unique<UnicodeForm>(UnicodeForm::NFC);
  if (type == "NFD") return std::make_unique<UnicodeForm>(UnicodeForm::NFD);
  if (type == "NFKC") return std::make_unique<UnicodeForm>(UnicodeForm::NFKC);
  if (type == "NFKD") return std::make_unique<UnicodeForm>(UnicodeForm::NFKD);
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "StripAccents") return std::make_unique<StripAccents>();
  // Both sides are stripped unless the file turns one off.
  if (type == "Strip")
    return std::make_unique<Strip>(j.value("strip_left", true), j.value("strip_right", true));
  if (type == "Prepend") return std::make_unique<Prepend>(j.at("prepend").get<std::string>());
  if (type == "Replace") {
    auto pattern = read_pattern(j.at("pattern"));
    if (!pattern) return std::unexpected(pattern.error());
    return std::make_unique<Replace>(pattern->first, pattern->second,
                                     j.at("content").get<std::string>());
  }
  if (type == "Precompiled") {
    const Json& map = j.at("precompiled_charsmap");
    if (map.is_null()) return nullptr;  // an empty map changes nothing
    auto blob = base64_decode(map.get<std::string>());
    if (!blob) return std::unexpected(blob.error());
    // Tested before make, which would refuse an empty blob as too short.
    if (blob->empty()) return nullptr;
    auto p = Precompiled::make(*blob);
    if (!p) return std::unexpected(p.error());
    return std::unique_ptr<Normalizer>(std::move(*p));
  }
  return std::unexpected("desteklenmeyen normalleştirici: " + type);
}

}  // namespace corvak::embedder::tokenizer
