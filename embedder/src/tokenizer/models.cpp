// The models of tokenizer.json that our files use: Unigram (SentencePiece
// style, best path over the piece scores) and BPE (ranked merges).
#include <cstdio>
#include <limits>
#include <map>

#include "tokenizer/parts.h"

namespace corvak::embedder::tokenizer {

namespace {

// Spells a byte the way the vocabulary names its fallback pieces: 0x0A gives "<0x0A>", always with
// two upper-case digits.
std::string byte_token(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "<0x%02X>", b);
  return buf;
}

// is_transparent, together with std::equal_to<>, lets the map be searched by string_view without
// building a std::string for each candidate piece. It relies on a string and a view of the same
// text hashing alike, which the standard guarantees.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

std::optional<uint32_t> lookup(const Vocab& v, std::string_view s) {
  auto it = v.find(s);
  if (it == v.end()) return std::nullopt;
  return it->second;
}

class Unigram final : public Model {
 public:
  // Distance in score below the worst piece at which an unknown character is rated, so that known
  // pieces are normally preferred to unknown ones.
  static constexpr double kUnkPenalty = 10.0;

  Unigram(std::vector<std::pair<std::string, double>> vocab, std::optional<uint32_t> unk_id,
          bool byte_fallback)
      : pieces_(std::move(vocab)), unk_id_(unk_id), byte_fallback_(byte_fallback) {
    min_score_ = std::numeric_limits<double>::max();
    for (uint32_t id = 0; id < pieces_.size(); ++id) {
      // A piece's id is its position in the list; if a text occurs twice, the later id wins the
      // lookup.
      ids_[pieces_[id].first] = id;
      // Longest piece in bytes, which bounds the inner search of tokenize.
      max_len_ = std::max(max_len_, pieces_[id].first.size());
      min_score_ = std::min(min_score_, pieces_[id].second);
    }
    if (pieces_.empty()) min_score_ = 0;
  }

  std::optional<uint32_t> token_to_id(std::string_view token) const override {
    return lookup(ids_, token);
  }

  // Finds the highest-scoring split by dynamic programming over byte offsets, then walks the
  // chosen pieces back from the end. With scores a = -1, b = -1 and ab = -1.5, the split "a", "b"
  // totals -2, so "ab" is kept.
  std::expected<void, std::string> tokenize(std::string_view s,
                                            std::vector<Token>& out) const override {
    const size_t size = s.size();
    if (size == 0) return {};
    // The best path ending at one byte offset: its last piece, its total score and where that
    // piece starts. An empty starts_at means that no path has reached the offset yet.
    struct Node {
      uint32_t id = 0;
      double score = 0;
      std::optional<size_t> starts_at;
    };
    std::vector<Node> best(size + 1);
    const double unk_score = min_score_ - kUnkPenalty;
    for (size_t at = 0; at < size;) {
      const double here = best[at].score;
      const size_t mblen = std::min(utf8_length(static_cast<unsigned char>(s[at])), size - at);
      bool has_single = false;
      for (size_t end = at + 1; end <= size && end - at <= max_len_; ++end) {
        auto id = lookup(ids_, s.substr(at, end - at));
        if (!id) continue;
        double candidate = pieces_[*id].second + here;
        Node& target = best[end];
        // Strictly greater, so on a tie the path found first stays, which is the one whose last
        // piece starts earlier.
        if (!target.starts_at || candidate > target.score) target = {*id, candidate, at};
        if (end - at == mblen) has_single = true;
      }
      // No piece covers just this character, so an unknown one is offered as well. This makes the
      // next character boundary reachable whatever the vocabulary holds, and the walk back depends
      // on that when it dereferences starts_at.
      if (!has_single) {
        if (!unk_id_) return std::unexpected(std::string("Unigram sözlüğünde unk_id yok"));
        double candidate = unk_score + here;
        Node& target = best[at + mblen];
        if (!target.starts_at || candidate > target.score) target = {*unk_id_, candidate, at};
      }
      at += mblen;
    }
    // Walk back; runs of unknown pieces become one token.
    std::vector<std::string> pieces;
    std::string unk_run;
    for (size_t end = size; end > 0;) {
      const Node& node = best[end];
      size_t start = *node.starts_at;
      std::string piece(s.substr(start, end - start));
      if (unk_id_ && node.id == *unk_id_) {
        // The walk runs from right to left, so each earlier character goes in front to keep the
        // run in text order.
        unk_run.insert(0, piece);
      } else {
        if (!unk_run.empty()) pieces.push_back(std::exchange(unk_run, {}));
        pieces.push_back(std::move(piece));
      }
      end = start;
    }
    if (!unk_run.empty()) pieces.push_back(std::move(unk_run));
    // The pieces were collected from last to first, hence the reverse pass.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (auto id = lookup(ids_, *it)) {
        out.push_back({*id, *it});
        continue;
      }
      // Byte pieces are used only if every byte of the run has one. They are gathered apart in
      // bytes, so a run with one byte missing leaves nothing half written in out.
      if (byte_fallback_) {
        std::vector<Token> bytes;
        for (unsigned char b : *it) {
          std::string name = byte_token(b);
          auto id = lookup(ids_, name);
          if (!id) break;
          bytes.push_back({*id, name});
        }
        if (bytes.size() == it->size()) {
          out.insert(out.end(), bytes.begin(), bytes.end());
          continue;
        }
      }
      if (!unk_id_) return std::unexpected(std::string("Unigram sözlüğünde unk_id yok"));
      // The token carries the unknown piece's own text, not the text it stands for.
      out.push_back({*unk_id_, pieces_[*unk_id_].first});
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, double>> pieces_;
  Vocab ids_;
  std::optional<uint32_t> unk_id_;
  bool byte_fallback_;
  double min_score_ = 0;
  size_t max_len_ = 0;
};

class Bpe final : public Model {
 public:
  Vocab vocab;
  std::vector<std::string> names;  // id -> token
  // A lower rank means a merge listed earlier, which is applied first.
  std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>
      merges;  // pair -> (rank, new id)
  std::optional<std::string> unk_token;
  std::string prefix, suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;

  std::optional<uint32_t> token_to_id(std::string_view token) const override {
    return lookup(vocab, token);
  }

  // Splits the word into characters, maps each to an id, then joins neighbouring ids by merge
  // rank. An affix is part of the lookup key: with prefix "##" and no suffix, "ab" is looked up as
  // "a" and "##b".
  std::expected<void, std::string> tokenize(std::string_view word,
                                            std::vector<Token>& out) const override {
    if (word.empty()) return {};
    // A word that is in the vocabulary as a whole is taken as it stands; any other word still goes
    // through the merges below.
    if (ignore_merges) {
      if (auto id = lookup(vocab, word)) {
        out.push_back({*id, std::string(word)});
        return {};
      }
    }
    std::vector<uint32_t> symbols;
    // Holds back the latest unknown symbol until the next known one or the end. With fuse_unk a
    // run of unknown characters therefore yields one symbol, and without it one symbol for each.
    std::optional<uint32_t> pending_unk;
    auto flush_unk = [&] {
      if (pending_unk) symbols.push_back(*pending_unk);
      pending_unk.reset();
    };
    for (size_t i = 0; i < word.size();) {
      size_t len = std::min(utf8_length(static_cast<unsigned char>(word[i])), word.size() - i);
      std::string s(word.substr(i, len));
      if (i > 0) s.insert(0, prefix);
      if (i + len == word.size()) s += suffix;
      i += len;
      if (auto id = lookup(vocab, s)) {
        flush_unk();
        symbols.push_back(*id);
        continue;
      }
      if (byte_fallback) {
        std::vector<uint32_t> bytes;
        // i has already moved past the character, hence i - len. The bytes come from the word
        // itself, without prefix or suffix.
        for (unsigned char b : word.substr(i - len, len)) {
          auto id = lookup(vocab, byte_token(b));
          if (!id) break;
          bytes.push_back(*id);
        }
        if (bytes.size() == len) {
          flush_unk();
          symbols.insert(symbols.end(), bytes.begin(), bytes.end());
          continue;
        }
      }
      if (!unk_token) continue;  // no unknown token: the character is dropped
      auto unk = lookup(vocab, *unk_token);
      if (!unk) return std::unexpected("BPE unk_token sözlükte yok: " + *unk_token);
      if (pending_unk && fuse_unk) continue;
      flush_unk();
      pending_unk = *unk;
    }
    flush_unk();
    // Merge the pair of lowest rank, leftmost first, until none is left.
    for (;;) {
      // symbols.size() doubles as the mark for "no pair found".
      size_t best_at = symbols.size();
      uint32_t best_rank = std::numeric_limits<uint32_t>::max(), best_id = 0;
      for (size_t k = 0; k + 1 < symbols.size(); ++k) {
        auto it = merges.find({symbols[k], symbols[k + 1]});
        // Strictly lower, so of equal pairs the leftmost wins. With the one merge "a b", the
        // symbols a b a b become ab a b and then ab ab.
        if (it != merges.end() && it->second.first < best_rank) {
          best_rank = it->second.first;
          best_id = it->second.second;
          best_at = k;
        }
      }
      if (best_at == symbols.size()) break;
      symbols[best_at] = best_id;
      symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best_at) + 1);
    }
    for (uint32_t id : symbols) out.push_back({id, id < names.size() ? names[id] : std::string()});
    return {};
  }
};

// Builds the model from its JSON object. Unsupported settings and bad merges come back as error
// texts, whereas a missing "vocab" or "merges", or a member of the wrong type, throws the JSON
// library's exception.
std::expected<std::unique_ptr<Model>, std::string> make_bpe(const Json& j) {
  auto bpe = std::make_unique<Bpe>();
  for (auto& [token, id] : j.at("vocab").items()) {
    uint32_t v = id.get<uint32_t>();
    bpe->vocab[token] = v;
    // Ids need not arrive in order or without gaps; names grows to the highest id seen and unused
    // slots stay empty.
    if (bpe->names.size() <= v) bpe->names.resize(v + 1);
    bpe->names[v] = token;
  }
  auto opt_string = [&](const char* key) -> std::optional<std::string> {
    if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
    return j.at(key).get<std::string>();
  };
  bpe->unk_token = opt_string("unk_token");
  bpe->prefix = opt_string("continuing_subword_prefix").value_or("");
  bpe->suffix = opt_string("end_of_word_suffix").value_or("");
  bpe->fuse_unk = j.value("fuse_unk", false);
  bpe->byte_fallback = j.value("byte_fallback", false);
  bpe->ignore_merges = j.value("ignore_merges", false);
  // Dropout skips merges at random, while tokenize applies every merge it finds, so only an
  // absent, null or zero rate is accepted.
  if (j.contains("dropout") && !j.at("dropout").is_null() && j.at("dropout").get<double>() > 0)
    return std::unexpected(std::string("BPE dropout desteklenmiyor"));
  uint32_t rank = 0;
  for (const Json& m : j.at("merges")) {
    std::string a, b;
    // A merge is either one string, "a b", with exactly one space, or a pair ["a", "b"], whose
    // tokens may contain spaces themselves.
    if (m.is_string()) {
      std::string line = m.get<std::string>();
      size_t space = line.find(' ');
      if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
        return std::unexpected("BPE birleştirmesi bozuk: " + line);
      a = line.substr(0, space);
      b = line.substr(space + 1);
    } else {
      a = m.at(0).get<std::string>();
      b = m.at(1).get<std::string>();
    }
    auto ia = lookup(bpe->vocab, a), ib = lookup(bpe->vocab, b);
    // The right half loses its continuation prefix on joining: with "##", the pair "un" and "##do"
    // must have "undo" in the vocabulary.
    std::string joined = a + (b.starts_with(bpe->prefix) ? b.substr(bpe->prefix.size()) : b);
    auto ij = lookup(bpe->vocab, joined);
    if (!ia || !ib || !ij) return std::unexpected("BPE birleştirmesi sözlükte yok: " + a + " " + b);
    // emplace keeps the first entry for a repeated pair, so its lower rank stands, though the
    // repeat still uses up a rank.
    bpe->merges.emplace(std::pair{*ia, *ib}, std::pair{rank++, *ij});
  }
  return std::unique_ptr<Model>(std::move(bpe));
}

}  // namespace

std::expected<std::unique_ptr<Model>, std::string> make_model(const Json& j) {
  std::string type = j.value("type", std::string());
  // Without a type the shape decides: "merges" means BPE, and a "vocab" that is an array means
  // Unigram.
  if (type.empty())
    type = j.contains("merges")
               ? "BPE"
               : (j.contains("vocab") && j.at("vocab").is_array() ? "Unigram" : "");
  if (type == "Unigram") {
    std::vector<std::pair<std::string, double>> vocab;
    for (const Json& entry : j.at("vocab"))
      vocab.emplace_back(entry.at(0).get<std::string>(), entry.at(1).get<double>());
    std::optional<uint32_t> unk;
    if (j.contains("unk_id") && !j.at("unk_id").is_null()) {
      unk = j.at("unk_id").get<uint32_t>();
      // Checked here because Unigram indexes its pieces with this id without a further test.
      if (*unk >= vocab.size())
        return std::unexpected(std::string("Unigram unk_id sözlüğün dışında"));
    }
    return std::unique_ptr<Model>(
        std::make_unique<Unigram>(std::move(vocab), unk, j.value("byte_fallback", false)));
  }
  if (type == "BPE") return make_bpe(j);
  return std::unexpected("desteklenmeyen model: " +
                         (type.empty() ? std::string("(türsüz)") : type));
}

}  // namespace corvak::embedder::tokenizer
