/*
 * Cuts query text into search tokens, and any text into characters with their combining marks.
 * tokenize_query splits at white space, tokenize_piece deals with apostrophes, and PieceTokenizer
 * sorts what is left: word characters gather into one token, while each character of an unspaced
 * script becomes a token that knows its neighbours in the run. The loops move on only through
 * next_scalar, which advances the position it is given.
 */
#include "search/norm.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"

#include "runtime/text.h"
#include "runtime/unicode_case.h"

namespace corvak::search {
namespace {

using dil_kaydi::unicode::next_scalar;

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'`' || c == 0x2018 || c == 0x2019; }

// Cuts one whitespace piece (already without its apostrophe tail) into tokens.
class PieceTokenizer {
 public:
  explicit PieceTokenizer(std::vector<QueryToken>& tokens) : tokens_(tokens) {}

  void feed(char32_t c, std::string_view bytes) {
    // An unspaced character is held back until the next one shows whether a combining mark belongs
    // to it. Held text is either extended or emitted here, so word_ and unspaced_ are never both
    // filled.
    if (!unspaced_.empty()) {
      if (is_combining_mark(c)) {
        unspaced_.append(bytes);
        return;
      }
      emit_unspaced();
    }
    if (is_unspaced_script_char(c)) {
      emit_word();
      unspaced_.assign(bytes);
      unspaced_first_ = c;
    } else if (is_word_character(c)) {
      word_.append(bytes);
      in_run_ = false;
    } else {
      // Any other character ends the word and the run as well, so unspaced characters on its two
      // sides are not linked.
      emit_word();
      in_run_ = false;
    }
  }

  void finish() {
    emit_unspaced();
    emit_word();
  }

 private:
  void emit_word() {
    if (word_.empty()) return;
    tokens_.push_back(QueryToken{std::move(word_), -1, -1});
    // A moved-from string has no promised content; clear makes it empty for the next word.
    word_.clear();
  }

  // Neighbours are linked by their first code point, and -1 means none. In a run X, Y, Z, Y gets
  // prev_char X and, once Z is emitted, next_char Z. The link is made before the push, while
  // tokens_.back() is still the previous token.
  void emit_unspaced() {
    if (unspaced_.empty()) return;
    QueryToken token{std::move(unspaced_), -1, -1};
    unspaced_.clear();
    if (in_run_ && !tokens_.empty()) {
      token.prev_char = static_cast<std::int32_t>(previous_first_);
      tokens_.back().next_char = static_cast<std::int32_t>(unspaced_first_);
    }
    tokens_.push_back(std::move(token));
    previous_first_ = unspaced_first_;
    in_run_ = true;
  }

  std::vector<QueryToken>& tokens_;
  std::string word_;
  std::string unspaced_;
  char32_t unspaced_first_ = 0;
  char32_t previous_first_ = 0;
  bool in_run_ = false;  // the last token emitted is an unspaced token of this run
};

void tokenize_piece(std::string_view piece, std::vector<QueryToken>& tokens) {
  std::size_t at = 0;
  // Leading apostrophes are skipped, or an opening quote would end the piece at once: 'Ankara'da
  // gives Ankara. A piece of apostrophes alone gives no token.
  while (at < piece.size()) {
    std::size_t next = at;
    if (!is_apostrophe(next_scalar(piece, next))) break;
    at = next;
  }
  // A new tokenizer for each piece keeps runs from linking across white space, though all pieces
  // add to one token list.
  PieceTokenizer tokenizer(tokens);
  while (at < piece.size()) {
    const std::size_t start = at;
    const char32_t c = next_scalar(piece, at);
    if (is_apostrophe(c)) break;  // Ankara'da searches Ankara
    tokenizer.feed(c, piece.substr(start, at - start));
  }
  tokenizer.finish();
}

}  // namespace

// The pieces are views into text, which must outlive them. Repeated, leading and trailing white
// space gives no empty pieces.
std::vector<std::string_view> white_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const bool white = dil_kaydi::unicode::is_white(next_scalar(text, at));
    if (!white && !in_piece) {
      piece_start = start;
      in_piece = true;
    } else if (white && in_piece) {
      pieces.push_back(text.substr(piece_start, start - piece_start));
      in_piece = false;
    }
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::vector<QueryToken> tokenize_query(std::string_view text) {
  std::vector<QueryToken> tokens;
  for (std::string_view piece : white_pieces(text)) tokenize_piece(piece, tokens);
  return tokens;
}

std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  for (QueryToken& token : tokenize_query(text)) words.push_back(std::move(token.text));
  return words;
}

std::vector<std::string_view> split_characters(std::string_view text) {
  std::vector<std::string_view> slices;
  std::size_t slice_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_scalar(text, at);
    // A slice closes only when a character that is not a combining mark follows. "e", U+0301, "x"
    // gives two slices; a mark at the very start opens the first slice, having nothing to join.
    if (start == 0 || is_combining_mark(c)) continue;
    slices.push_back(text.substr(slice_start, start - slice_start));
    slice_start = start;
  }
  if (!text.empty()) slices.push_back(text.substr(slice_start));
  return slices;
}

std::size_t character_count(std::string_view text) { return split_characters(text).size(); }

char32_t first_character(std::string_view text) {
  std::size_t at = 0;
  return text.empty() ? 0 : next_scalar(text, at);
}

}  // namespace corvak::search
