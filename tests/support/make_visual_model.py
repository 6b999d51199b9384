#!/usr/bin/python3
"""A tiny visual model pair with the real model's interface.

usage: make_visual_model.py <folder> [<tokenizers folder>]
  vision.onnx     pixel_values [1,3,384,384] -> Conv 16x16 stride 16 -> Relu
                  -> GlobalAveragePool -> Gemm to 768 ("image_embeds")
  text.onnx       input_ids [1,n] -> Gather [V,768] -> ReduceMean ("text_embeds")
  tokenizer.json  the Gemma-layout file of the embedder's tokenizer tests
  manifest.json   the folder's manifest for corvak-embedder
The tokenizer is taken from <tokenizers folder> (default: beside the
embedder's test data) so both tests read the same file.
"""
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto as TP

out = sys.argv[1]
tokenizers = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(out), "tokenizers")
rng = np.random.default_rng(11)
N = helper.make_node
D, C, SIDE = 768, 8, 384


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def init(name, arr):
    return numpy_helper.from_array(np.asarray(arr), name)


def save(path, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    onnx.checker.check_model(m, full_check=True)
    onnx.save(m, path)


os.makedirs(out, exist_ok=True)
shutil.copyfile(os.path.join(tokenizers, "bpe_bytes.json"), os.path.join(out, "tokenizer.json"))
with open(os.path.join(out, "tokenizer.json"), encoding="utf-8") as f:
    vocab = len(json.load(f)["model"]["vocab"]) + 8

conv_w = (rng.standard_normal((C, 3, 16, 16)) * 0.05).astype(np.float32)
conv_b = (rng.standard_normal(C) * 0.1).astype(np.float32)
gemm_w = rng.standard_normal((C, D)).astype(np.float32)
# The bias keeps a black frame away from the zero vector.
gemm_b = (rng.standard_normal(D) * 0.5 + 0.1).astype(np.float32)
save(os.path.join(out, "vision.onnx"),
     [N("Conv", ["pixel_values", "conv_w", "conv_b"], ["patches"], kernel_shape=[16, 16], strides=[16, 16]),
      N("Relu", ["patches"], ["active"]),
      N("GlobalAveragePool", ["active"], ["pooled"]),
      N("Flatten", ["pooled"], ["flat"], axis=1),
      N("Gemm", ["flat", "gemm_w", "gemm_b"], ["image_embeds"])],
     [vi("pixel_values", TP.FLOAT, [1, 3, SIDE, SIDE])], [vi("image_embeds", TP.FLOAT, [1, D])],
     [init("conv_w", conv_w), init("conv_b", conv_b), init("gemm_w", gemm_w), init("gemm_b", gemm_b)])

table = rng.standard_normal((vocab, D)).astype(np.float32)
save(os.path.join(out, "text.onnx"),
     [N("Gather", ["table", "input_ids"], ["rows"], axis=0),
      N("ReduceMean", ["rows"], ["text_embeds"], axes=[1], keepdims=0)],
     [vi("input_ids", TP.INT64, [1, "n"])], [vi("text_embeds", TP.FLOAT, [1, D])], [init("table", table)])

manifest = {"vision_file": "vision.onnx", "text_file": "text.onnx", "tokenizer_file": "tokenizer.json",
            "vision_input": "pixel_values", "vision_output": "image_embeds", "text_input_ids": "input_ids",
            "text_output": "text_embeds", "image_size": SIDE, "text_pad_to": 16,
            "mean": [0.5, 0.5, 0.5], "std": [0.5, 0.5, 0.5]}
with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=1)
