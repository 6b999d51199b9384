// Pre-tokenizers of tokenizer.json: how a normalised text is cut into the
// pieces the model sees.
#include <unicode/uchar.h>

#include <array>

#include "tokenizer/parts.h"
#include "tokenizer/regex.h"

namespace corvak::embedder::tokenizer {

// The pair is what RegexSplit takes: a literal and a compiled pattern. The literal is searched for
// only when the pattern pointer is null.
std::expected<std::pair<std::string, std::shared_ptr<const Regex>>, std::string> read_split_pattern(
    const Json& j);

std::expected<SplitBehavior, std::string> parse_split_behavior(const std::string& name) {
  if (name == "Removed") return SplitBehavior::Removed;
  if (name == "Isolated") return SplitBehavior::Isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (name == "Contiguous") return SplitBehavior::Contiguous;
  return std::unexpected("bilinmeyen ayırma davranışı: " + name);
}

// First cuts the whole text into matches and the gaps between them, then lets `behavior` merge or
// drop stretches. `found` must be in ascending order without overlaps. For "a-b" with the match
// {1,2}, Removed gives "a", "b"; Isolated gives "a", "-", "b"; MergedWithPrevious gives "a-", "b";
// MergedWithNext gives "a", "-b".
std::vector<Piece> split_by_matches(const Piece& piece, const std::vector<Span>& found,
                                    SplitBehavior behavior, bool invert) {
  const std::string& text = piece.text;
  // The whole text as alternating stretches: (span, is_match).
  std::vector<std::pair<Span, bool>> parts;
  size_t prev = 0;
  for (auto [s, e] : found) {
    // With `invert` the gaps count as matches and the matches as gaps, so Removed then drops what
    // lies between the matches. Adjacent matches leave no gap and add nothing here.
    if (prev != s) parts.push_back({{prev, s}, invert});
    parts.push_back({{s, e}, !invert});
    prev = e;
  }
  if (prev != text.size()) parts.push_back({{prev, text.size()}, invert});

  std::vector<std::pair<Span, bool>> keep;  // (span, removed)
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (auto& [span, m] : parts) keep.push_back({span, m});
      break;
    case SplitBehavior::Isolated:
      for (auto& [span, m] : parts) keep.push_back({span, false});
      break;
    case SplitBehavior::MergedWithPrevious:
      for (auto& [span, m] : parts) {
        // Only the first match of a run joins the stretch before it: "a--b", with each dash a
        // match, gives "a-", "-", "b". A match at the start of the text has nothing to join and
        // stands alone.
        if (m && !previous_match && !keep.empty())
          keep.back().first.second = span.second;
        else
          keep.push_back({span, false});
        previous_match = m;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // Works as MergedWithPrevious does, but from the end, so that the last match of a run joins
      // the text after it: "a--b" gives "a", "-", "-b". The stretches are collected backwards and
      // must be reversed afterwards.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->second && !previous_match && !keep.empty())
          keep.back().first.first = it->first.first;
        else
          keep.push_back({it->first, false});
        previous_match = it->second;
      }
      std::reverse(keep.begin(), keep.end());
      break;
    case SplitBehavior::Contiguous:
      for (auto& [span, m] : parts) {
        // Joins neighbours of the same kind, so "a--b" gives "a", "--", "b". The test for an empty
        // `keep` stops the first stretch from being merged into nothing, as `previous_match`
        // starts out false.
        if (m == previous_match && !keep.empty())
          keep.back().first.second = span.second;
        else
          keep.push_back({span, false});
        previous_match = m;
      }
      break;
  }
  std::vector<Piece> out;
  for (auto& [span, removed] : keep) {
    // An empty match can still separate its neighbours, but yields no piece itself. Only the piece
    // that begins at offset 0 can inherit `at_start`.
    if (removed || span.first == span.second) continue;
    out.push_back(
        {text.substr(span.first, span.second - span.first), piece.at_start && span.first == 0});
  }
  return out;
}

namespace {

// Spans of single characters that satisfy `pred`.
template <class Pred>
std::vector<Span> char_spans(std::string_view text, Pred pred) {
  std::vector<Span> out;
  for (size_t i = 0; i < text.size();) {
    // The length is capped at what remains, so a character cut off at the end of the text cannot
    // produce a span beyond it.
    size_t len = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    auto cs = decode_utf8(text.substr(i, len));
    if (!cs.empty() && pred(cs[0])) out.push_back({i, i + len});
    i += len;
  }
  return out;
}

// The ASCII test adds signs such as '$', '+' and '<', which Unicode files under symbols and
// u_ispunct alone would not accept.
bool is_punctuation(char32_t c) {
  if (c < 0x80 && std::ispunct(static_cast<int>(c))) return true;
  return u_ispunct(c);
}

// Applies split_one to each piece and joins the results in order. `pieces` is replaced only once
// all have succeeded, so an error leaves it unchanged. Empty results are dropped here, so
// subclasses need not filter them.
class SplitEach : public PreTokenizer {
 public:
  std::expected<void, std::string> split(std::vector<Piece>& pieces) const override {
    std::vector<Piece> out;
    for (const Piece& p : pieces) {
      auto r = split_one(p);
      if (!r) return std::unexpected(r.error());
      for (Piece& q : *r)
        if (!q.text.empty()) out.push_back(std::move(q));
    }
    pieces = std::move(out);
    return {};
  }
  virtual std::expected<std::vector<Piece>, std::string> split_one(const Piece& p) const = 0;
};

// Writes spaces as a visible marker and cuts before each marker. With the default marker and
// scheme, "hello world" becomes "▁hello▁world" and then "▁hello", "▁world".
class Metaspace final : public SplitEach {
 public:
  enum Scheme { Always, First, Never };
  Metaspace(std::string replacement, Scheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split) {}
  std::expected<std::vector<Piece>, std::string> split_one(const Piece& p) const override {
    Piece q{std::string(), p.at_start};
    for (char c : p.text) {
      if (c == ' ')
        q.text += replacement_;
      else
        q.text += c;
    }
    // Tested after the spaces are replaced, so text that began with a space already has its marker
    // and gets no second one. The First scheme adds a marker only to the piece at the very start
    // of the input.
    const bool starts = q.text.starts_with(replacement_);
    if (!starts && (scheme_ == Always || (scheme_ == First && p.at_start)))
      q.text.insert(0, replacement_);
    if (!split_) return std::vector<Piece>{std::move(q)};
    return split_by_matches(q, find_literal(q.text, replacement_), SplitBehavior::MergedWithNext);
  }

 private:
  std::string replacement_;
  Scheme scheme_;
  bool split_;
};

class RegexSplit final : public SplitEach {
 public:
  RegexSplit(std::string literal, std::shared_ptr<const Regex> re, SplitBehavior b, bool invert)
      : literal_(std::move(literal)), re_(std::move(re)), behavior_(b), invert_(invert) {}
  std::expected<std::vector<Piece>, std::string> split_one(const Piece& p) const override {
    return split_by_matches(p, re_ ? re_->find_all(p.text) : find_literal(p.text, literal_),
                            behavior_, invert_);
  }

 private:
  std::string literal_;
  std::shared_ptr<const Regex> re_;
  SplitBehavior behavior_;
  bool invert_;
};

class CharSplit final : public SplitEach {
 public:
  CharSplit(bool (*pred)(char32_t), SplitBehavior b) : pred_(pred), behavior_(b) {}
  std::expected<std::vector<Piece>, std::string> split_one(const Piece& p) const override {
    return split_by_matches(p, char_spans(p.text, pred_), behavior_);
  }

 private:
  bool (*pred_)(char32_t);
  SplitBehavior behavior_;
};

// GPT-2's byte-to-character table: printable bytes stand for themselves,
// the rest are moved to U+0100 and up.
const std::array<std::string, 256>& byte_chars() {
  // Built on the first call and shared afterwards; initialisation of a function-local static is
  // thread-safe.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      bool printable =
          (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      // `n` advances only for bytes that are moved, so their new characters follow one another
      // without holes. Bytes 0 to 32 are the first 33 moved, which puts the space (32) at 256 + 32
      // = U+0120.
      char32_t c = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + n++);
      append_utf8(t[b], c);
    }
    return t;
  }();
  return table;
}

class ByteLevel final : public SplitEach {
 public:
  ByteLevel(bool add_prefix_space, std::shared_ptr<const Regex> re)
      : add_prefix_space_(add_prefix_space), re_(std::move(re)) {}
  std::expected<std::vector<Piece>, std::string> split_one(const Piece& p) const override {
    // The prefix and the split come before the mapping, because the pattern looks for real
    // letters, digits and spaces. The prefix space goes on every incoming piece that lacks one,
    // whatever its `at_start`.
    Piece q = p;
    if (add_prefix_space_ && !q.text.starts_with(' ')) q.text.insert(0, " ");
    std::vector<Piece> parts =
        re_ ? split_by_matches(q, re_->find_all(q.text), SplitBehavior::Isolated)
            : std::vector<Piece>{q};
    for (Piece& part : parts) {
      std::string mapped;
      // Each byte becomes one character, so "é" (C3 A9) turns into the two characters "Ã©". The
      // loop variable must be unsigned to serve as a table index.
      for (unsigned char b : part.text) mapped += byte_chars()[b];
      part.text = std::move(mapped);
    }
    return parts;
  }

 private:
  bool add_prefix_space_;
  std::shared_ptr<const Regex> re_;
};

// Each part splits further what the previous one left, so the order matters. On an error the
// remaining parts are skipped, and `pieces` keeps the output of the parts that succeeded.
class Sequence final : public PreTokenizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> parts) : parts_(std::move(parts)) {}
  std::expected<void, std::string> split(std::vector<Piece>& pieces) const override {
    for (const auto& p : parts_)
      if (auto r = p->split(pieces); !r) return r;
    return {};
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

bool is_space(char32_t c) { return u_isUWhiteSpace(c); }
// Covers all three Unicode number categories, so "½" and "Ⅷ" count as well as decimal digits.
bool is_digit(char32_t c) {
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
         u_charType(c) == U_OTHER_NUMBER;
}

}  // namespace

std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const Json& j) {
  // With a null pointer, encode skips this stage and hands its text to the model in one piece.
  if (j.is_null()) return nullptr;
  const std::string type = j.at("type").get<std::string>();
  if (type == "Sequence") {
    auto parts = make_each<PreTokenizer>(j.at("pretokenizers"), make_pre_tokenizer);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  if (type == "Metaspace") {
    std::string replacement = j.value("replacement", std::string("\u2581"));
    Metaspace::Scheme scheme = Metaspace::Always;
    // "prepend_scheme" takes precedence; "add_prefix_space" is looked at only when it is absent,
    // and only a false value changes the default.
    if (j.contains("prepend_scheme")) {
      std::string s = j.at("prepend_scheme").get<std::string>();
      if (s == "first")
        scheme = Metaspace::First;
      else if (s == "never")
        scheme = Metaspace::Never;
      else if (s != "always")
        return std::unexpected("bilinmeyen prepend_scheme: " + s);
    } else if (j.contains("add_prefix_space") && !j.at("add_prefix_space").get<bool>()) {
      scheme = Metaspace::Never;
    }
    return std::make_unique<Metaspace>(replacement, scheme, j.value("split", true));
  }
  if (type == "Split") {
    auto pattern = read_split_pattern(j.at("pattern"));
    if (!pattern) return std::unexpected(pattern.error());
    auto behavior = parse_split_behavior(j.at("behavior").get<std::string>());
    if (!behavior) return std::unexpected(behavior.error());
    return std::make_unique<RegexSplit>(pattern->first, pattern->second, *behavior,
                                        j.value("invert", false));
  }
  if (type == "Whitespace") {
    // The pattern describes what to keep. Inverting it makes the gaps the matches, which Removed
    // drops: "Hi, you" gives "Hi", ",", "you".
    auto re = Regex::compile(R"(\w+|[^\w\s]+)");
    if (!re) return std::unexpected(re.error());
    return std::make_unique<RegexSplit>("", *re, SplitBehavior::Removed, true);
  }
  if (type == "WhitespaceSplit")
    return std::make_unique<CharSplit>(is_space, SplitBehavior::Removed);
  if (type == "Punctuation") {
    auto behavior = parse_split_behavior(j.value("behavior", std::string("Isolated")));
    if (!behavior) return std::unexpected(behavior.error());
    return std::make_unique<CharSplit>(is_punctuation, *behavior);
  }
  if (type == "Digits") {
    // For "a12", individual digits give "a", "1", "2"; otherwise the run stays whole as "a", "12".
    return std::make_unique<CharSplit>(is_digit, j.value("individual_digits", false)
                                                     ? SplitBehavior::Isolated
                                                     : SplitBehavior::Contiguous);
  }
  if (type == "BertPreTokenizer") {
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    // Spaces are removed first, then each punctuation character is set apart: "don't go" gives
    // "don", "'", "t", "go".
    parts.push_back(std::make_unique<CharSplit>(is_space, SplitBehavior::Removed));
    parts.push_back(std::make_unique<CharSplit>(is_punctuation, SplitBehavior::Isolated));
    return std::make_unique<Sequence>(std::move(parts));
  }
  if (type == "ByteLevel") {
    std::shared_ptr<const Regex> re;
    if (j.value("use_regex", true)) {
      // The alternative with the look-ahead leaves the last space of a run to the following word:
      // "a  b", with two spaces, gives "a", " ", " b".
      auto compiled = Regex::compile(
          R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
      if (!compiled) return std::unexpected(compiled.error());
      re = *compiled;
    }
    return std::make_unique<ByteLevel>(j.value("add_prefix_space", true), re);
  }
  return std::unexpected("desteklenmeyen ön ayırıcı: " + type);
}

}  // namespace corvak::embedder::tokenizer
