/*
 * Compiles patterns with Oniguruma and lists the byte spans of their matches in UTF-8 text.
 * Regex::compile returns a shared object that owns the compiled pattern, and find_all scans a text
 * with it from left to right. find_literal gives spans of the same shape for plain strings, so
 * split_by_matches can take either.
 */
#include "tokenizer/regex.h"

#include <oniguruma.h>

#include <mutex>

#include "tokenizer/parts.h"

namespace corvak::embedder::tokenizer {

std::expected<std::shared_ptr<const Regex>, std::string> Regex::compile(
    const std::string& pattern) {
  static std::once_flag once;
  // The library is set up once per process; threads that arrive during the setup wait for it to
  // finish.
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
  std::shared_ptr<Regex> re(new Regex());
  OnigErrorInfo info;
  regex_t* compiled = nullptr;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&compiled, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_RUBY, &info);
  // On failure `regex_` is still null, so the destructor of `re` frees nothing.
  if (rc != ONIG_NORMAL) {
    OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(msg, rc, &info);
    return std::unexpected("geçersiz düzenli ifade " + pattern + ": " +
                           reinterpret_cast<char*>(msg));
  }
  re->regex_ = compiled;
  return re;
}

Regex::~Regex() {
  if (regex_) onig_free(static_cast<regex_t*>(regex_));
}

std::vector<std::pair<size_t, size_t>> Regex::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  auto* re = static_cast<regex_t*>(regex_);
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  OnigRegion* region = onig_region_new();
  size_t at = 0;
  while (at <= text.size()) {
    // The true start of the text is passed along with the search position, so look-behind can see
    // what precedes `at`.
    int r = onig_search(re, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
    if (r < 0) break;  // no match (or a search error: treat as no more matches)
    size_t s = static_cast<size_t>(region->beg[0]);
    size_t e = static_cast<size_t>(region->end[0]);
    out.emplace_back(s, e);
    if (e > s) {
      at = e;
    } else {
      if (e >= text.size()) break;
      // Stepping over a whole character keeps the search from starting inside a UTF-8 sequence.
      // Without a step, the same empty match would be found forever.
      at = e + utf8_length(static_cast<unsigned char>(text[e]));
    }
  }
  onig_region_free(region, 1);
  return out;
}

std::vector<std::pair<size_t, size_t>> find_literal(std::string_view text,
                                                    std::string_view needle) {
  std::vector<std::pair<size_t, size_t>> out;
  // An empty needle is found at every position without advancing, so the loop below would not end.
  if (needle.empty()) return out;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    out.emplace_back(at, at + needle.size());
  return out;
}

}  // namespace corvak::embedder::tokenizer
