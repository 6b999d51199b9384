// Tokenizer files that must be refused with a clear message.
#include <gtest/gtest.h>

#include "tokenizer/tokenizer.h"

using corvak::embedder::tokenizer::Tokenizer;
using corvak::embedder::tokenizer::Truncation;

TEST(Tokenizer, RefusesBrokenOrUnsupportedFiles) {
  // message_part is searched for within the error, so the wording around it may change. The faults
  // lie at different depths: broken JSON, unknown types, an unclosed regex, an unk_id of 7 with a
  // one-entry vocabulary, and a merge whose "b" is not in the vocabulary.
  struct Row {
    const char* json;
    const char* message_part;
  } rows[] = {
      {"{", "parse error"},
      {R"({"model":{"type":"WordPiece","vocab":{}}})", "desteklenmeyen model: WordPiece"},
      {R"({"normalizer":{"type":"Fancy"},"model":{"type":"Unigram","vocab":[]}})",
       "desteklenmeyen normalleştirici: Fancy"},
      {R"({"pre_tokenizer":{"type":"Split","pattern":{"Regex":"(["},"behavior":"Isolated"},"model":{"type":"Unigram","vocab":[]}})",
       "geçersiz düzenli ifade"},
      {R"({"model":{"type":"Unigram","vocab":[["a",0.0]],"unk_id":7}})", "unk_id"},
      {R"({"model":{"type":"BPE","vocab":{"a":0},"merges":["a b"]}})",
       "BPE birleştirmesi sözlükte yok"},
      {R"({"normalizer":{"type":"Precompiled","precompiled_charsmap":"AAAA/w=="},"model":{"type":"Unigram","vocab":[]}})",
       "precompiled_charsmap bozuk"},
  };
  for (const Row& r : rows) {
    auto tok = Tokenizer::from_json(r.json);
    ASSERT_FALSE(tok) << r.json;
    EXPECT_NE(tok.error().find(r.message_part), std::string::npos) << tok.error();
  }
}

TEST(Tokenizer, TruncationMustLeaveRoomBesideSpecialTokens) {
  auto tok = Tokenizer::from_json(
      R"({"model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0],["a",-1.0]]},
    "post_processor":{"type":"BertProcessing","cls":["[CLS]",5],"sep":["[SEP]",6]}})");
  ASSERT_TRUE(tok) << tok.error();
  // [CLS] and [SEP] need two places, so a limit of 1 cannot hold them. A limit of 4 leaves two
  // places, and a second field of 2 uses up both, so that is refused as well.
  EXPECT_FALSE(tok->set_truncation(Truncation{1, 0, false}));
  EXPECT_FALSE(tok->set_truncation(Truncation{4, 2, false}));
  ASSERT_TRUE(tok->set_truncation(Truncation{2, 0, false}));
  auto enc = tok->encode("aaa");
  ASSERT_TRUE(enc);
  // A limit of exactly 2 is allowed: only the special tokens 5 and 6 remain, and the text goes to
  // overflowing.
  EXPECT_EQ(enc->ids, (std::vector<uint32_t>{5, 6}));
  EXPECT_FALSE(enc->overflowing.empty());
}

TEST(Tokenizer, UnknownPiecesWithoutUnkIdAreAnErrorNotACrash) {
  auto tok = Tokenizer::from_json(R"({"model":{"type":"Unigram","vocab":[["a",-1.0]]}})");
  // Loading without unk_id succeeds; the error comes only when a text needs it, here for the "b".
  ASSERT_TRUE(tok);
  auto enc = tok->encode("ab");
  ASSERT_FALSE(enc);
  EXPECT_NE(enc.error().find("unk_id"), std::string::npos);
}
