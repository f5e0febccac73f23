#!/usr/bin/python3
"""Converts the trained networks of the model packages into the ONNX files
the program loads, and checks each against a numpy evaluation of itself.

Usage: convert-models.py detector CENTERNET.json LABEL_SOURCE.cpp OUT.onnx
       convert-models.py face FACERES.json OUT.onnx

The detector takes the program's 1x3x640x640 RGB input scaled to 0...1 and
puts out one row per heat-map cell, [1, 16384, 6]: centre x, centre y,
width, height (0...1 of the picture), confidence, class index in the
program's label table. The face model takes the 1x3x112x112 aligned face,
RGB scaled to -1...1, and puts out the embedding."""

import json
import os
import re
import sys

import numpy
import onnx
from onnx import TensorProto, helper

import onnx_build
import tfjs_graph
import tfjs_to_onnx

# The detector's classes in the order of its heat map.
COCO_CLASSES = [
    "person", "bicycle", "car", "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light",
    "fire hydrant", "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow",
    "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee",
    "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove", "skateboard", "surfboard",
    "tennis racket", "bottle", "wine glass", "cup", "fork", "knife", "spoon", "bowl", "banana", "apple",
    "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut", "cake", "chair", "couch",
    "potted plant", "bed", "dining table", "toilet", "tv", "laptop", "mouse", "remote", "keyboard", "cell phone",
    "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors", "teddy bear",
    "hair drier", "toothbrush",
]

DETECTOR_SIDE = 640   # the program's detector input
CENTERNET_SIDE = 512  # the network's own input
HEAT_SIDE = 128
HEAT_STRIDE = 4.0
# A cell is a peak when no neighbour in its 3x3 window is higher; the test
# Relu(1 - K * (pooled - heat)) is 1 exactly at a peak and 0 once a
# neighbour is higher by 1/K.
PEAK_SHARPNESS = 1.0e4

FACE_SIDE = 112
FACERES_SIDE = 224
FACE_EMBEDDING_OUTPUT = "global_pooling/Mean"
# The embedding is centred on the mean face (faceres-centre.txt) and gets one
# more component, FACE_DISTANCE_SHRINK times its norm. After the program's
# normalisation, cosine distances are those of the centred embeddings
# divided by 1 + FACE_DISTANCE_SHRINK^2 = 1.16. On the aligned faces of the
# packages' photographs, centred distances of one person in different photos
# were 0.30-0.57 and of different people mostly above 0.7 (5th percentile
# 0.82), so the match tolerance of 0.6 falls at a centred 0.70.
FACE_DISTANCE_SHRINK = 0.4
FACE_CENTRE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faceres-centre.txt")


def label_table(source_path):
    """The program's label table, in class-index order, from its source."""
    text = open(source_path, encoding="utf-8").read()
    start = text.index("objectDetectorLabels = {")
    body = text[start:text.index("};", start)]
    return re.findall(r'QLatin1String\("([^"]*)"\)', body)


def check_values(model, input_name, shape):
    probe = onnx_build.probe_input(shape)
    output = onnx_build.evaluate(model, {input_name: probe})[0].ravel()
    picks = numpy.linspace(0, output.size - 1, 64).astype(int)
    return output, {"indices": picks.tolist(), "values": [float(output[i]) for i in picks]}


def convert_detector(json_path, label_source, out_path):
    labels = label_table(label_source)
    missing = [c for c in COCO_CLASSES if c not in labels]
    if missing:
        raise SystemExit("classes missing from the label table: " + ", ".join(missing))
    g = tfjs_graph.Graph(json_path)
    b = onnx_build.Builder()
    t = tfjs_to_onnx.Translator(g, b)

    # 0...1 -> 0...255, stretched to the network's input.
    b.shapes["images"] = [3, DETECTOR_SIDE, DETECTOR_SIDE]
    x = b.binary("Mul", "images", b.const(numpy.array([255.0], numpy.float32)), "to255")
    b.shapes[x] = [3, DETECTOR_SIDE, DETECTOR_SIDE]
    x = b.resize(x, CENTERNET_SIDE / DETECTOR_SIDE, "to512")
    t.bind("tower_0/images", x)
    heat = t.get("tower_0/keypoints")  # [1, 80, 128, 128], 0...1
    wh = t.get("tower_0/wh")           # [1, 4, 128, 128]: left, top, right, bottom in 512 pixels
    n = HEAT_SIDE * HEAT_SIDE

    pooled = b.node("MaxPool", [heat], "peak_pool", [80, HEAT_SIDE, HEAT_SIDE], kernel_shape=[3, 3],
                    strides=[1, 1], pads=[1, 1, 1, 1])
    gap = b.binary("Sub", pooled, heat, "peak_gap")
    test = b.binary("Mul", gap, b.const(numpy.array([-PEAK_SHARPNESS], numpy.float32)), "peak_scale")
    test = b.binary("Add", test, b.const(numpy.array([1.0], numpy.float32)), "peak_one")
    test = b.unary("Relu", test, "peak_test")
    peaks = b.binary("Mul", heat, test, "peaks")
    score = b.node("ReduceMax", [peaks], "score", [1, HEAT_SIDE, HEAT_SIDE], axes=[1], keepdims=1)

    # Class of the best score: one-hot of the channels equal to the maximum,
    # weighted by each channel's place in the label table.
    spread = b.conv(score, numpy.ones((80, 1, 1, 1), numpy.float32), None, (1, 1), "VALID", hint="score_spread")
    lag = b.binary("Sub", spread, peaks, "class_gap")
    hot = b.binary("Mul", lag, b.const(numpy.array([-PEAK_SHARPNESS], numpy.float32)), "class_scale")
    hot = b.binary("Add", hot, b.const(numpy.array([1.0], numpy.float32)), "class_one")
    hot = b.unary("Relu", hot, "class_hot")
    places = numpy.array([labels.index(c) for c in COCO_CLASSES], numpy.float32).reshape(1, 80, 1, 1)
    klass = b.conv(hot, places, None, (1, 1), "VALID", hint="class")

    # Box from the cell and its four distances, normalised to the picture.
    s = 1.0 / CENTERNET_SIDE
    mix = numpy.array([[-0.5 * s, 0, 0.5 * s, 0],
                       [0, -0.5 * s, 0, 0.5 * s],
                       [s, 0, s, 0],
                       [0, s, 0, s]], numpy.float32).reshape(4, 4, 1, 1)
    box = b.conv(wh, mix, None, (1, 1), "VALID", hint="box")
    grid = numpy.zeros((1, 4, HEAT_SIDE, HEAT_SIDE), numpy.float32)
    cells = numpy.arange(HEAT_SIDE, dtype=numpy.float32) * HEAT_STRIDE * s
    grid[0, 0] = cells[None, :]
    grid[0, 1] = cells[:, None]
    box = b.binary("Add", box, b.const(grid, "grid"), "box_at_cell")
    # The decoder reads coordinates above 2 as pixels; no box of this
    # network needs more.
    box = b.clip(box, -2.0, 2.0, "box_clip")
    rows = b.node("Concat", [box, score, klass], "rows", [6, HEAT_SIDE, HEAT_SIDE], axis=1)
    rows = b.node("Reshape", [rows, b_int64(b, [1, 6, n])], "rows_flat")
    rows = b.node("Transpose", [rows], "detections", perm=[0, 2, 1])
    b.nodes[-1].output[0] = "detections"

    model = b.model([helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, DETECTOR_SIDE, DETECTOR_SIDE])],
                    [helper.make_tensor_value_info("detections", TensorProto.FLOAT, [1, n, 6])],
                    "object_detector", {"tessaly.labelCount": str(len(labels))})
    output, check = check_values(model, "images", [1, 3, DETECTOR_SIDE, DETECTOR_SIDE])
    # Only box and score columns: a class is a choice among near-equal scores
    # on the synthetic input and may differ by rounding.
    keep = [i for i, k in enumerate(check["indices"]) if k % 6 != 5]
    check = {key: [v[i] for i in keep] for key, v in check.items()}
    add_metadata(model, "tessaly.check", json.dumps(check))
    onnx.save(model, out_path)


def b_int64(b, values):
    from onnx import numpy_helper
    name = b.fresh("shape")
    b.inits.append(numpy_helper.from_array(numpy.array(values, numpy.int64), name))
    return name


def add_metadata(model, key, value):
    entry = model.metadata_props.add()
    entry.key, entry.value = key, value


def convert_face(json_path, out_path):
    centre = numpy.loadtxt(FACE_CENTRE, dtype=numpy.float32)
    shrink = FACE_DISTANCE_SHRINK
    g = tfjs_graph.Graph(json_path)
    b = onnx_build.Builder()
    t = tfjs_to_onnx.Translator(g, b)
    # -1...1 -> 0...255, enlarged to the network's input.
    b.shapes["face"] = [3, FACE_SIDE, FACE_SIDE]
    x = b.binary("Mul", "face", b.const(numpy.array([127.5], numpy.float32)), "from_unit")
    x = b.binary("Add", x, b.const(numpy.array([127.5], numpy.float32)), "to255")
    b.shapes[x] = [3, FACE_SIDE, FACE_SIDE]
    x = b.resize(x, FACERES_SIDE / FACE_SIDE, "to224")
    t.bind("input_1", x)
    e = t.get(FACE_EMBEDDING_OUTPUT)  # [1, 1024]
    size = 1024
    if centre.shape != (size,):
        raise SystemExit("%s holds %d values, the embedding has %d" % (FACE_CENTRE, centre.size, size))
    e = b.node("Gemm", [e, b.const(numpy.eye(size, dtype=numpy.float32)), b.const(-centre)], "centred", transB=1)
    # The appended component is FACE_DISTANCE_SHRINK times the norm, so that
    # after the program's own normalisation it weighs the same for every face.
    squares = b.node("Mul", [e, e], "squares")
    norm = b.node("Gemm", [squares, b.const(numpy.ones((1, size), numpy.float32)), b.const(numpy.zeros(1, numpy.float32))],
                  "norm_squared", transB=1)
    norm = b.node("Sqrt", [norm], "norm")
    tail = b.node("Gemm", [norm, b.const(numpy.array([[shrink]], numpy.float32)), b.const(numpy.zeros(1, numpy.float32))],
                  "tail", transB=1)
    e = b.node("Concat", [e, tail], "embedding", axis=1)
    b.nodes[-1].output[0] = "embedding"
    model = b.model([helper.make_tensor_value_info("face", TensorProto.FLOAT, [1, 3, FACE_SIDE, FACE_SIDE])],
                    [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, size + 1])],
                    "face_embedding", {})
    _, check = check_values(model, "face", [1, 3, FACE_SIDE, FACE_SIDE])
    add_metadata(model, "tessaly.check", json.dumps(check))
    onnx.save(model, out_path)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "detector":
        convert_detector(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "face":
        convert_face(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
