#!/usr/bin/python3
"""Writes small tokenizer.json files shaped like the ones our models ship.

  e5_like.json        XLM-R layout: precompiled NFKC map, Metaspace, Unigram, <s> A </s>
  bpe_bytes.json      Gemma layout: spaces as "▁", BPE with byte fallback, <bos> A, fixed padding
  byte_level.json     CLIP/GPT-2 layout: NFC + lowercase, byte-level BPE, Roberta processor
  split_unigram.json  regex Split, digits, punctuation, accents stripped, Unigram

The Unigram pieces and the character map come from a SentencePiece model
trained here on a few lines of text, so nothing is downloaded.
"""
import base64
import json
import os
import sys
import tempfile
from collections import Counter

import sentencepiece as spm
from sentencepiece import sentencepiece_model_pb2 as pb

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

words = ("the quick brown fox jumps over lazy dogs while merhaba dünya nasılsın İstanbul ılık "
         "çiçek şeker ğ ö ü straße grüße café naïve résumé 東京 タワー 한국어 video footage camera "
         "clip search speech query passage sunset beach drone shot wedding interview").split()
corpus = []
for i in range(400):
    corpus.append(" ".join(words[(i * 7 + k * 3) % len(words)] for k in range(6 + i % 5)))

tmp = tempfile.mkdtemp()
with open(os.path.join(tmp, "corpus.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(corpus) + "\n")
spm.SentencePieceTrainer.train(input=os.path.join(tmp, "corpus.txt"), model_prefix=os.path.join(tmp, "m"),
                               vocab_size=160, model_type="unigram", normalization_rule_name="nmt_nfkc",
                               character_coverage=1.0, hard_vocab_limit=False, minloglevel=2)
proto = pb.ModelProto()
with open(os.path.join(tmp, "m.model"), "rb") as f:
    proto.ParseFromString(f.read())
charsmap = base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode()
pieces = [(p.piece, p.score) for p in proto.pieces if p.type == 1]  # normal pieces only


def special(content, id_, lstrip=False):
    return {"id": id_, "content": content, "single_word": False, "lstrip": lstrip, "rstrip": False,
            "normalized": False, "special": True}


def template(first, last=None):
    single = [{"SpecialToken": {"id": first[0], "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}]
    specials = {first[0]: {"id": first[0], "ids": [first[1]], "tokens": [first[0]]}}
    if last:
        single.append({"SpecialToken": {"id": last[0], "type_id": 0}})
        specials[last[0]] = {"id": last[0], "ids": [last[1]], "tokens": [last[0]]}
    return {"type": "TemplateProcessing", "single": single, "pair": single + [{"Sequence": {"id": "B", "type_id": 1}}],
            "special_tokens": specials}


def save(name, tok):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        json.dump(tok, f, ensure_ascii=False)


# 1. XLM-R layout (multilingual E5).
vocab = [["<s>", 0.0], ["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0]] + [[p, s] for p, s in pieces]
vocab.append(["<mask>", 0.0])
save("e5_like.json", {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [special("<s>", 0), special("<pad>", 1), special("</s>", 2), special("<unk>", 3),
                     special("<mask>", len(vocab) - 1, lstrip=True)],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "Precompiled", "precompiled_charsmap": charsmap},
        {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
    "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
    "post_processor": template(("<s>", 0), ("</s>", 2)),
    "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
    "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False}})


def train_bpe(word_counts, merges_wanted, prefix=""):
    """A plain BPE trainer: the most frequent adjacent pair is merged, again and again."""
    words = {tuple([w[0]] + [prefix + c for c in w[1:]]): n for w, n in word_counts.items()}
    merges = []
    for _ in range(merges_wanted):
        pairs = Counter()
        for w, n in words.items():
            for a, b in zip(w, w[1:]):
                pairs[(a, b)] += n
        if not pairs:
            break
        (a, b), _ = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
        merges.append((a, b))
        joined = a + (b[len(prefix):] if prefix and b.startswith(prefix) else b)
        new = {}
        for w, n in words.items():
            res, i = [], 0
            while i < len(w):
                if i + 1 < len(w) and w[i] == a and w[i + 1] == b:
                    res.append(joined)
                    i += 2
                else:
                    res.append(w[i])
                    i += 1
            new[tuple(res)] = new.get(tuple(res), 0) + n
        words = new
    return merges


# 2. Gemma layout (the SigLIP 2 text tower): the whole text is one word.
text_words = Counter()
for line in corpus:
    text_words["\u2581" + line.replace(" ", "\u2581")] += 1
merges = train_bpe(text_words, 120)
bvocab = {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3}
for b in range(256):
    bvocab["<0x%02X>" % b] = len(bvocab)
for ch in sorted({c for w in text_words for c in w} - {"ü"}):  # "ü" only by its bytes
    bvocab.setdefault(ch, len(bvocab))
kept = []
for a, b in merges:
    if a in bvocab and b in bvocab:
        bvocab.setdefault(a + b, len(bvocab))
        kept.append(a + " " + b if " " not in a + b else [a, b])
save("bpe_bytes.json", {
    "version": "1.0", "truncation": None,
    "padding": {"strategy": {"Fixed": 16}, "direction": "Right", "pad_to_multiple_of": None, "pad_id": 0,
                "pad_type_id": 0, "pad_token": "<pad>"},
    "added_tokens": [special("<pad>", 0), special("<eos>", 1), special("<bos>", 2), special("<unk>", 3)],
    "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
    "pre_tokenizer": None,
    "post_processor": template(("<bos>", 2)),
    "decoder": None,
    "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
              "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
              "vocab": bvocab, "merges": kept}})

# 3. Byte-level BPE (CLIP / GPT-2 style).
def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}

b2u = bytes_to_unicode()
bl_words = Counter()
for line in corpus:
    for w in line.lower().split(" "):
        bl_words["".join(b2u[b] for b in (" " + w).encode())] += 1
bl_merges = train_bpe(bl_words, 150)
blvocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
for b in range(256):
    blvocab.setdefault(b2u[b], len(blvocab))
bl_kept = []
for a, b in bl_merges:
    blvocab.setdefault(a + b, len(blvocab))
    bl_kept.append([a, b])
save("byte_level.json", {
    "version": "1.0", "truncation": {"direction": "Right", "max_length": 12, "strategy": "LongestFirst", "stride": 0},
    "padding": None,
    "added_tokens": [special("<s>", 0), special("<pad>", 1), special("</s>", 2), special("<unk>", 3)],
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
    "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "trim_offsets": True,
                       "add_prefix_space": True},
    "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
    "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
              "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
              "vocab": blvocab, "merges": bl_kept}})

# 4. Regex split, digits and punctuation in front of a Unigram model.
svocab = [["[CLS]", 0.0], ["[SEP]", 0.0], ["[UNK]", 0.0]] + [[p.replace("\u2581", ""), s] for p, s in pieces
                                                                if p.replace("\u2581", "")]
seen, dedup = set(), []
for p, s in svocab:
    if p not in seen:
        seen.add(p)
        dedup.append([p, s])
for d in "0123456789.,!?-":
    if d not in seen:
        dedup.append([d, -8.0])
save("split_unigram.json", {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [special("[CLS]", 0), special("[SEP]", 1), special("[UNK]", 2)],
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFKD"}, {"type": "StripAccents"},
                                                        {"type": "Lowercase"}, {"type": "Strip", "strip_left": True, "strip_right": True}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": "[a-z]+|[^a-z\\s]+"}, "behavior": "Isolated", "invert": False},
        {"type": "Digits", "individual_digits": True},
        {"type": "Punctuation", "behavior": "Isolated"},
        {"type": "WhitespaceSplit"}]},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 1], "cls": ["[CLS]", 0]},
    "decoder": None,
    "model": {"type": "Unigram", "unk_id": 2, "vocab": dedup, "byte_fallback": False}})
