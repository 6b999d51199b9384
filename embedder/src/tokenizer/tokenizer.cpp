/*
 * Loads a tokenizer.json description and encodes text with it. from_json builds the stages, sorts
 * the added tokens into two matchers and sets truncation last but for padding, since its check
 * needs the post-processor. encode then runs in a fixed order: raw added tokens, normalisation,
 * added tokens in the normalised text, pre-tokenisation, model, truncation, special tokens,
 * padding. It is const and keeps its working data in locals, while the loaded stages are shared by
 * all calls.
 */
#include "tokenizer/tokenizer.h"

#include <unicode/uchar.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tokenizer/parts.h"

namespace corvak::embedder::tokenizer {

struct AddedToken {
  uint32_t id;
  std::string content;  // as matched: normalised when `normalized` is set
  bool single_word, lstrip, rstrip, normalized;
};

// Finds added tokens in a text, leftmost first and then longest.
class AddedMatcher {
 public:
  // Empty content is ignored, as it has no first byte to file it under. The table stores indexes
  // rather than pointers because `tokens_` may move its elements as it grows; for the same reason,
  // hits are valid only while no token is added.
  void add(const AddedToken& t) {
    if (t.content.empty()) return;
    by_first_[static_cast<unsigned char>(t.content[0])].push_back(tokens_.size());
    tokens_.push_back(t);
  }
  bool empty() const { return tokens_.empty(); }

  // (token or nullptr for plain text, start, end)
  struct Hit {
    const AddedToken* token;
    size_t start, end;
  };
  // The hits cover the whole text in order, without gaps or overlaps. For "a <m>b" and a token
  // "<m>" with `lstrip`, they are plain {0,1}, token {1,5}, plain {5,6}: the space belongs to the
  // token.
  std::vector<Hit> split(std::string_view s) const {
    std::vector<Hit> out;
    size_t from = 0;  // end of what is already placed
    size_t pos = 0;
    while (pos < s.size()) {
      const AddedToken* best = nullptr;
      for (size_t idx : by_first_[static_cast<unsigned char>(s[pos])]) {
        const AddedToken& t = tokens_[idx];
        // Of "<a" and "<a>" the longer one wins. At equal length the token added first stays,
        // because the comparison is strict.
        if (s.substr(pos).starts_with(t.content) &&
            (!best || t.content.size() > best->content.size()))
          best = &t;
      }
      if (!best) {
        ++pos;
        continue;
      }
      size_t start = pos, stop = pos + best->content.size();
      pos = stop;
      // A token glued to a letter, digit or underscore is refused. `from` does not move, so its
      // text becomes part of the next plain stretch.
      if (best->single_word &&
          (ends_with_word(s.substr(0, start)) || starts_with_word(s.substr(stop))))
        continue;
      // The limit `from` matters when the token before has already taken these spaces through
      // `rstrip`; without it the two hits would overlap.
      if (best->lstrip) start = std::max(trailing_space_start(s.substr(0, start)), from);
      if (best->rstrip) stop += leading_space_length(s.substr(stop));
      if (from < start) out.push_back({nullptr, from, start});
      out.push_back({best, start, stop});
      from = stop;
      pos = std::max(pos, stop);
    }
    if (from < s.size()) out.push_back({nullptr, from, s.size()});
    return out;
  }

 private:
  static bool word_char(char32_t c) { return u_isalnum(c) || c == '_'; }
  static bool ends_with_word(std::string_view s) {
    auto cs = decode_utf8(s);
    return !cs.empty() && word_char(cs.back());
  }
  static bool starts_with_word(std::string_view s) {
    if (s.empty()) return false;
    // Only the first character is decoded, since the rest of the text has no bearing on the
    // answer.
    auto cs =
        decode_utf8(s.substr(0, std::min(s.size(), utf8_length(static_cast<unsigned char>(s[0])))));
    return !cs.empty() && word_char(cs[0]);
  }
  // Walks back over the white space and encodes each character again to learn its width in bytes:
  // an ideographic space (U+3000) takes off 3.
  static size_t trailing_space_start(std::string_view s) {
    auto cs = decode_utf8(s);
    size_t bytes = s.size();
    for (auto it = cs.rbegin(); it != cs.rend() && u_isUWhiteSpace(*it); ++it) {
      std::string enc;
      append_utf8(enc, *it);
      bytes -= enc.size();
    }
    return bytes;
  }
  static size_t leading_space_length(std::string_view s) {
    size_t bytes = 0;
    for (char32_t c : decode_utf8(s)) {
      if (!u_isUWhiteSpace(c)) break;
      std::string enc;
      append_utf8(enc, c);
      bytes += enc.size();
    }
    return bytes;
  }

  std::vector<AddedToken> tokens_;
  // Indexes into `tokens_` by first byte, so that split compares only the tokens that could begin
  // at a position.
  std::vector<size_t> by_first_[256];
};

struct Parts {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::unique_ptr<PostProcessor> post_processor;
  AddedMatcher raw_tokens;         // matched before normalisation
  AddedMatcher normalized_tokens;  // matched in the normalised text
  // Keyed by the content as the file writes it, also for tokens that are matched in normalised
  // form.
  std::unordered_map<std::string, uint32_t> added_ids;
};

// The special members are defined after Parts, because creating and destroying it needs the
// complete type.
Tokenizer::Tokenizer() : parts_(std::make_unique<Parts>()) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(file.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(file.string() + ": " + std::strerror(errno));
  return from_json(text.str());
}

namespace {

std::expected<Truncation, std::string> read_truncation(const Json& j) {
  Truncation t;
  t.max_length = j.at("max_length").get<size_t>();
  t.stride = j.value("stride", size_t{0});
  t.cut_left = j.value("direction", std::string("Right")) == "Left";
  return t;
}

std::expected<Padding, std::string> read_padding(const Json& j) {
  Padding p;
  const Json& strategy = j.at("strategy");
  if (strategy.is_object() && strategy.contains("Fixed"))
    p.fixed_length = strategy.at("Fixed").get<size_t>();
  else if (!(strategy.is_string() && strategy.get<std::string>() == "BatchLongest"))
    return std::unexpected(std::string("bilinmeyen dolgu stratejisi"));
  if (j.contains("pad_to_multiple_of") && !j.at("pad_to_multiple_of").is_null())
    p.pad_to_multiple_of = j.at("pad_to_multiple_of").get<size_t>();
  p.pad_left = j.value("direction", std::string("Right")) == "Left";
  p.pad_id = j.value("pad_id", 0u);
  p.pad_type_id = j.value("pad_type_id", 0u);
  p.pad_token = j.value("pad_token", std::string("[PAD]"));
  return p;
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  // The JSON reader reports a malformed file by exception; it stays inside here.
  try {
    Json j = Json::parse(text);
    Tokenizer tok;
    Parts& p = *tok.parts_;
    // A missing key is read as JSON null, for which the factory returns a null pointer. Leaving a
    // stage out and setting it to null thus mean the same.
    auto normalizer = make_normalizer(j.value("normalizer", Json()));
    if (!normalizer) return std::unexpected(normalizer.error());
    p.normalizer = std::move(*normalizer);
    auto pre = make_pre_tokenizer(j.value("pre_tokenizer", Json()));
    if (!pre) return std::unexpected(pre.error());
    p.pre_tokenizer = std::move(*pre);
    auto model = make_model(j.at("model"));
    if (!model) return std::unexpected(model.error());
    p.model = std::move(*model);
    auto post = make_post_processor(j.value("post_processor", Json()));
    if (!post) return std::unexpected(post.error());
    p.post_processor = std::move(*post);
    for (const Json& a : j.value("added_tokens", Json::array())) {
      bool special = a.value("special", false);
      // Unless the file says otherwise, special tokens are matched in the raw text and the others
      // in the normalised text.
      AddedToken t{a.at("id").get<uint32_t>(),    a.at("content").get<std::string>(),
                   a.value("single_word", false), a.value("lstrip", false),
                   a.value("rstrip", false),      a.value("normalized", !special)};
      // Must come before normalize, which changes `t.content` in place. With a lowercasing
      // normalizer, "[NEW]" is looked up under that name but matched as "[new]".
      p.added_ids[t.content] = t.id;
      if (t.normalized) {
        if (p.normalizer)
          if (auto r = p.normalizer->normalize(t.content); !r) return std::unexpected(r.error());
        p.normalized_tokens.add(t);
      } else {
        p.raw_tokens.add(t);
      }
    }
    if (j.contains("truncation") && !j.at("truncation").is_null()) {
      auto t = read_truncation(j.at("truncation"));
      if (!t) return std::unexpected(t.error());
      // Goes through set_truncation so that the file's values pass the same check as a caller's.
      // The post-processor is already in place, so its special tokens are counted.
      if (auto r = tok.set_truncation(*t); !r) return std::unexpected(r.error());
    }
    if (j.contains("padding") && !j.at("padding").is_null()) {
      auto pad = read_padding(j.at("padding"));
      if (!pad) return std::unexpected(pad.error());
      tok.padding_ = *pad;
    }
    return tok;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// An empty optional turns truncation off. A refused setting leaves the previous one in force.
std::expected<void, std::string> Tokenizer::set_truncation(std::optional<Truncation> t) {
  if (t) {
    size_t added = parts_->post_processor ? parts_->post_processor->added_tokens() : 0;
    if (t->max_length < added)
      return std::unexpected("kesme uzunluğu " + std::to_string(t->max_length) +
                             ", özel belirteçler " + std::to_string(added));
    // The stride must be smaller than the room left for text, or the windows in truncate would not
    // advance. With max_length 8 and 2 special tokens the room is 6, so a stride of 5 is accepted
    // and 6 is refused.
    if (t->max_length > added && t->stride >= t->max_length - added)
      return std::unexpected("kesme adımı " + std::to_string(t->stride) + ", etkin uzunluk " +
                             std::to_string(t->max_length - added) + " kadar ya da daha uzun");
  }
  truncation_ = t;
  return {};
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens are looked up first, so they win over a model entry with the same text.
  if (auto it = parts_->added_ids.find(std::string(token)); it != parts_->added_ids.end())
    return it->second;
  return parts_->model->token_to_id(token);
}

namespace {

// Cuts ids (and their companions) to max_len; the rest goes to `overflow`
// in chunks of max_len that overlap by `stride`.
void truncate(Encoding& e, size_t max_len, size_t stride, bool cut_left) {
  const size_t len = e.ids.size();
  if (max_len >= len) return;
  // With no room at all there are no windows to form, so all ids go to the overflow as a single
  // chunk.
  if (max_len == 0) {
    e.overflowing.push_back(e.ids);
    e.ids.clear();
    e.type_ids.clear();
    e.tokens.clear();
    return;
  }
  // Consecutive windows start this far apart. For 10 ids, max_len 4 and stride 1 the step is 3,
  // giving [0,4), [3,7), [6,10).
  const size_t step = max_len - stride;
  std::vector<std::pair<size_t, size_t>> ranges;
  if (!cut_left) {
    for (size_t start = 0; start < len; start += step) {
      size_t stop = std::min(start + max_len, len);
      ranges.emplace_back(start, stop);
      if (stop == len) break;
    }
  } else {
    // Windows are laid from the end, so the first one holds the last tokens and the shorter one
    // falls at the start. For 9 ids, max_len 4 and stride 1 they are [5,9), [2,6), [0,3).
    for (size_t stop = len; stop > 0;) {
      size_t start = stop < max_len ? 0 : stop - max_len;
      ranges.emplace_back(start, stop);
      if (start == 0) break;
      stop = stop > step ? stop - step : 0;
    }
  }
  // The first window becomes the encoding, and the others are kept as ids only. `kept` carries
  // over just these fields, so truncation has to run before encode fills the attention mask.
  Encoding kept;
  auto [s, t] = ranges[0];
  kept.ids.assign(e.ids.begin() + s, e.ids.begin() + t);
  kept.type_ids.assign(e.type_ids.begin() + s, e.type_ids.begin() + t);
  kept.tokens.assign(e.tokens.begin() + s, e.tokens.begin() + t);
  for (size_t i = 1; i < ranges.size(); ++i)
    kept.overflowing.emplace_back(e.ids.begin() + ranges[i].first,
                                  e.ids.begin() + ranges[i].second);
  e = std::move(kept);
}

}  // namespace

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text,
                                                       bool add_special_tokens) const {
  const Parts& p = *parts_;
  Encoding enc;
  // Pieces on their way: either an added token already, or text for the model.
  struct Part {
    const AddedToken* token;
    Piece piece;
  };
  std::vector<Part> parts;
  for (auto& hit : p.raw_tokens.split(text)) {
    Piece piece{std::string(text.substr(hit.start, hit.end - hit.start)), hit.start == 0};
    if (hit.token) {
      // An added token is final: it skips the normalizer, the pre-tokenizer and the model.
      parts.push_back({hit.token, {}});
      continue;
    }
    if (p.normalizer)
      if (auto r = p.normalizer->normalize(piece.text); !r) return std::unexpected(r.error());
    // The second search needs normalised text, because the contents in this matcher were
    // normalised on loading. Its offsets refer to `piece.text`, so a part is at the start only if
    // both it and its piece are.
    for (auto& sub : p.normalized_tokens.split(piece.text)) {
      if (sub.token) {
        parts.push_back({sub.token, {}});
        continue;
      }
      parts.push_back(
          {nullptr,
           {piece.text.substr(sub.start, sub.end - sub.start), piece.at_start && sub.start == 0}});
    }
  }
  std::vector<Token> tokens;
  for (Part& part : parts) {
    if (part.token) {
      // For a token matched after normalisation, the text recorded is the normalised content, not
      // the spelling in the input.
      tokens.push_back({part.token->id, part.token->content});
      continue;
    }
    std::vector<Piece> pieces{std::move(part.piece)};
    if (p.pre_tokenizer)
      if (auto r = p.pre_tokenizer->split(pieces); !r) return std::unexpected(r.error());
    for (const Piece& piece : pieces)
      if (auto r = p.model->tokenize(piece.text, tokens); !r) return std::unexpected(r.error());
  }
  for (Token& t : tokens) {
    enc.ids.push_back(t.id);
    enc.type_ids.push_back(0);
    enc.tokens.push_back(std::move(t.text));
  }
  if (truncation_) {
    // Room for the special tokens is set aside before they are added: max_length 8 with 2 of them
    // leaves 6 for text. set_truncation refuses a max_length below `added`, which keeps the
    // unsigned subtraction from wrapping.
    size_t added = add_special_tokens && p.post_processor ? p.post_processor->added_tokens() : 0;
    truncate(enc, truncation_->max_length - added, truncation_->stride, truncation_->cut_left);
  }
  if (add_special_tokens && p.post_processor)
    p.post_processor->process(enc.ids, enc.type_ids, enc.tokens);
  // Set after the special tokens, so they get a 1 as well, and before padding, whose positions get
  // a 0.
  enc.attention_mask.assign(enc.ids.size(), 1);
  if (padding_) {
    // Without a fixed length the encoding's own length is the starting point. The target is then
    // rounded up: 10 with a multiple of 8 becomes 16. An encoding already longer than the target
    // is left as it is.
    size_t target = padding_->fixed_length.value_or(enc.ids.size());
    if (padding_->pad_to_multiple_of > 0 && target % padding_->pad_to_multiple_of != 0)
      target += padding_->pad_to_multiple_of - target % padding_->pad_to_multiple_of;
    if (target > enc.ids.size()) {
      // Computed once, because `enc.ids` grows with the first call to `pad`. All four vectors get
      // the same count on the same side and so stay aligned.
      const size_t n = target - enc.ids.size();
      auto pad = [&](auto& v, auto value) {
        if (padding_->pad_left)
          v.insert(v.begin(), n, value);
        else
          v.insert(v.end(), n, value);
      };
      pad(enc.ids, padding_->pad_id);
      pad(enc.type_ids, padding_->pad_type_id);
      pad(enc.attention_mask, 0u);
      pad(enc.tokens, padding_->pad_token);
    }
  }
  return enc;
}

}  // namespace corvak::embedder::tokenizer
