#!/usr/bin/python3
"""Tiny ONNX models with the interfaces corvak-embedder expects.

usage: make_models.py <out dir>
  e5/            input_ids, attention_mask, token_type_ids -> last_hidden_state (1, n, 384)
  e5_two/        input_ids, attention_mask only
  e5_posids/     an extra position_ids input
  e5_nomask/     no attention_mask
  e5_renamed/    the output is called "hidden"
  vad_energy.onnx    probability = clip(10 * mean |window|), state passed through
  vad_nostate.onnx   no stateN output
  vision_flat.onnx   pixel_values -> the tensor itself, flattened to (1, 3·S·S)
  text_ids.onnx      input_ids -> ids_f (the ids as floats), hidden (1, n, 4)
  text_mask.onnx     input_ids, attention_mask -> mask_f (the mask as floats)
The tokenizer.json of the E5 folders is copied in by the tests.
"""
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto as TP

out = sys.argv[1]
rng = np.random.default_rng(7)
N = helper.make_node


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def init(name, arr):
    return numpy_helper.from_array(np.asarray(arr), name)


def save(path, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    onnx.checker.check_model(m, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(m, path)


V, H = 512, 384
word = (rng.standard_normal((V, H)) * 0.5).astype(np.float32)
types = (rng.standard_normal((2, H)) * 0.1).astype(np.float32)


def e5(folder, names, out_name="last_hidden_state"):
    nodes = [N("Gather", ["word_emb", "input_ids"], ["we"], axis=0)]
    last = "we"
    if "token_type_ids" in names:
        nodes += [N("Gather", ["type_emb", "token_type_ids"], ["te"], axis=0), N("Add", ["we", "te"], ["s1"])]
        last = "s1"
    if "attention_mask" in names:  # the mask is read, so it is a real input
        nodes += [N("Cast", ["attention_mask"], ["mf"], to=TP.FLOAT), N("Unsqueeze", ["mf", "ax2"], ["m3"]),
                  N("Mul", ["m3", "zero_f"], ["m0"]), N("Add", [last, "m0"], ["s2"])]
        last = "s2"
    if "position_ids" in names:
        nodes += [N("Cast", ["position_ids"], ["pf"], to=TP.FLOAT), N("Unsqueeze", ["pf", "ax2"], ["p3"]),
                  N("Mul", ["p3", "zero_f"], ["p0"]), N("Add", [last, "p0"], ["s3"])]
        last = "s3"
    nodes.append(N("Identity", [last], [out_name]))
    inputs = [vi(n, TP.INT64, [1, "sequence"]) for n in names]
    save(os.path.join(out, folder, "model.onnx"), nodes, inputs, [vi(out_name, TP.FLOAT, [1, "sequence", H])],
         [init("word_emb", word), init("type_emb", types), init("ax2", np.array([2], np.int64)),
          init("zero_f", np.array(0.0, np.float32))])


e5("e5", ["input_ids", "attention_mask", "token_type_ids"])
e5("e5_two", ["input_ids", "attention_mask"])
e5("e5_posids", ["input_ids", "attention_mask", "position_ids"])
e5("e5_nomask", ["input_ids", "token_type_ids"])
e5("e5_renamed", ["input_ids", "attention_mask"], out_name="hidden")


def vad(path, with_state=True):
    nodes = [N("Abs", ["input"], ["a"]), N("ReduceMean", ["a"], ["m"], axes=[1], keepdims=1),
             N("Mul", ["m", "ten"], ["m10"]), N("Cast", ["sr"], ["srf"], to=TP.FLOAT), N("Mul", ["srf", "zero"], ["s0"]),
             N("Add", ["m10", "s0"], ["p"]), N("Clip", ["p", "zero", "one"], ["output"])]
    outputs = [vi("output", TP.FLOAT, [1, 1])]
    if with_state:
        nodes.append(N("Identity", ["state"], ["stateN"]))
        outputs.append(vi("stateN", TP.FLOAT, [2, 1, 128]))
    else:
        nodes.append(N("Identity", ["state"], ["other"]))
        outputs.append(vi("other", TP.FLOAT, [2, 1, 128]))
    inputs = [vi("input", TP.FLOAT, [1, 576]), vi("state", TP.FLOAT, [2, 1, 128]), vi("sr", TP.INT64, [])]
    save(path, nodes, inputs, outputs, [init("ten", np.array(10.0, np.float32)), init("zero", np.array(0.0, np.float32)),
                                         init("one", np.array(1.0, np.float32))])


vad(os.path.join(out, "vad_energy.onnx"))
vad(os.path.join(out, "vad_nostate.onnx"), with_state=False)

save(os.path.join(out, "vision_flat.onnx"), [N("Flatten", ["pixel_values"], ["flat"], axis=1)],
     [vi("pixel_values", TP.FLOAT, [1, 3, "h", "w"])], [vi("flat", TP.FLOAT, [1, "d"])], [])

emb4 = np.arange(V * 4, dtype=np.float32).reshape(V, 4) / 100.0
save(os.path.join(out, "text_ids.onnx"),
     [N("Cast", ["input_ids"], ["ids_f"], to=TP.FLOAT), N("Gather", ["emb4", "input_ids"], ["hidden"], axis=0)],
     [vi("input_ids", TP.INT64, [1, "n"])],
     [vi("ids_f", TP.FLOAT, [1, "n"]), vi("hidden", TP.FLOAT, [1, "n", 4])], [init("emb4", emb4)])
save(os.path.join(out, "text_mask.onnx"),
     [N("Cast", ["attention_mask"], ["mask_f"], to=TP.FLOAT), N("Cast", ["input_ids"], ["ids_f"], to=TP.FLOAT)],
     [vi("input_ids", TP.INT64, [1, "n"]), vi("attention_mask", TP.INT64, [1, "n"])],
     [vi("mask_f", TP.FLOAT, [1, "n"]), vi("ids_f", TP.FLOAT, [1, "n"])], [])
