#!/usr/bin/python3
"""Writes a toy whisper model in the ggml file layout whisper-cli loads.

Seeded random weights, so every run writes the same bytes. It is shaped like
the large v3 turbo model where whisper-cli looks (51866 tokens, 128 mel bands,
four decoder layers of 16 heads, so the turbo word-timing heads exist) and tiny
everywhere else (width 64). What it transcribes is noise: it lets the real
program run the application's whole command line in a second or two.

    make_whisper_model.py OUT.bin
"""
import os
import struct
import sys

import numpy as np

N_VOCAB = 51866
N_AUDIO_CTX = 1500  # 30 s windows: 3000 mel frames halved by the second convolution
N_TEXT_CTX = 448
WIDTH = 64
AUDIO_HEADS, AUDIO_LAYERS = 4, 2
TEXT_HEADS, TEXT_LAYERS = 16, 4
N_MELS = 128
N_FFT = 201
F32, F16 = 0, 1

rng = np.random.RandomState(20261217)
out = bytearray()


def i32(*values):
    out.extend(struct.pack("<" + "i" * len(values), *values))


def tensor(name, shape, kind, fill=None):
    """shape is given fastest dimension first, as ggml counts it."""
    count = int(np.prod(shape))
    if fill is None:
        data = rng.normal(0.0, 0.02, count)
    else:
        data = np.full(count, fill)
    encoded = name.encode()
    i32(len(shape), len(encoded), kind)
    i32(*shape)
    out.extend(encoded)
    out.extend(data.astype(np.float16 if kind == F16 else np.float32).tobytes())


def layer_norm(prefix):
    tensor(prefix + ".weight", [WIDTH], F32, 1.0)
    tensor(prefix + ".bias", [WIDTH], F32, 0.0)


def attention(prefix):
    for part in ("query", "key", "value", "out"):
        tensor(f"{prefix}.{part}.weight", [WIDTH, WIDTH], F16)
        if part != "key":
            tensor(f"{prefix}.{part}.bias", [WIDTH], F32, 0.0)


def mlp(prefix):
    tensor(prefix + ".mlp.0.weight", [WIDTH, 4 * WIDTH], F16)
    tensor(prefix + ".mlp.0.bias", [4 * WIDTH], F32, 0.0)
    tensor(prefix + ".mlp.2.weight", [4 * WIDTH, WIDTH], F16)
    tensor(prefix + ".mlp.2.bias", [WIDTH], F32, 0.0)


def main(path):
    out.extend(struct.pack("<I", 0x67676D6C))
    i32(N_VOCAB, N_AUDIO_CTX, WIDTH, AUDIO_HEADS, AUDIO_LAYERS, N_TEXT_CTX, WIDTH, TEXT_HEADS, TEXT_LAYERS,
        N_MELS, F16)
    # Mel filters: small positive weights, so silence and sound differ.
    i32(N_MELS, N_FFT)
    out.extend(rng.uniform(0.0, 0.01, N_MELS * N_FFT).astype(np.float32).tobytes())
    # The text tokens: the blank one the decoder must be able to suppress, then
    # short words; the program names the rest (languages, timestamps) itself.
    words = [" "] + [" " + chr(ord("a") + i % 26) * (1 + i // 26) for i in range(255)]
    i32(len(words))
    for word in words:
        encoded = word.encode()
        i32(len(encoded))
        out.extend(encoded)

    tensor("encoder.positional_embedding", [WIDTH, N_AUDIO_CTX], F32)
    tensor("encoder.conv1.weight", [3, N_MELS, WIDTH], F16)
    tensor("encoder.conv1.bias", [1, WIDTH], F32, 0.0)
    tensor("encoder.conv2.weight", [3, WIDTH, WIDTH], F16)
    tensor("encoder.conv2.bias", [1, WIDTH], F32, 0.0)
    layer_norm("encoder.ln_post")
    for n in range(AUDIO_LAYERS):
        block = f"encoder.blocks.{n}"
        layer_norm(block + ".mlp_ln")
        mlp(block)
        layer_norm(block + ".attn_ln")
        attention(block + ".attn")

    tensor("decoder.positional_embedding", [WIDTH, N_TEXT_CTX], F32)
    tensor("decoder.token_embedding.weight", [WIDTH, N_VOCAB], F16)
    layer_norm("decoder.ln")
    for n in range(TEXT_LAYERS):
        block = f"decoder.blocks.{n}"
        layer_norm(block + ".mlp_ln")
        mlp(block)
        layer_norm(block + ".attn_ln")
        attention(block + ".attn")
        layer_norm(block + ".cross_attn_ln")
        attention(block + ".cross_attn")

    with open(path + ".part", "wb") as f:
        f.write(out)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_whisper_model.py OUT.bin")
    main(sys.argv[1])
