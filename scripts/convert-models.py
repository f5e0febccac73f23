#!/usr/bin/python3
"""Converts the trained networks of the model packages into the ONNX files
the program loads, and checks each against a numpy evaluation of itself.

Usage: convert-models.py detector CENTERNET.json LABELS.cpp OUT.onnx
       convert-models.py detector-nanodet NANODET.json LABELS.cpp OUT.onnx   (measured, not shipped)
       convert-models.py face FACE_RECOGNITION_MANIFEST.json OUT.onnx
       convert-models.py face-descriptor FACE_RECOGNITION_MANIFEST.json OUT.onnx   (unmapped, to check it)
       convert-models.py facefinder FACEBOXES.json OUT.onnx

The detector takes the program's 1x3x640x640 RGB input scaled to 0...1 and
puts out one row per cell of its heat map (centernet, [1, 16384, 6]; nanodet:
of its three grids, [1, 3549, 6]): centre x, centre y, width, height (0...1
of the picture), confidence, class index in the program's label table;
overlapping rows are for the program to suppress (metadata
"tessaly.overlapSuppression"). The face model takes the 1x3x150x150 aligned face,
RGB scaled to -1...1, and puts out the embedding. The face finder takes a
1x3xHxW RGB picture of 0...255 whose sides are multiples of 128 and puts out,
for each of its three grids (strides 32, 64 and 128), the face probability
of every anchor and the anchor's box code; anchors, decoding and overlap
suppression are the program's."""

import json
import math
import re
import sys

import numpy
import onnx
from onnx import TensorProto, helper

import onnx_build
import tfjs_graph
import tfjs_to_onnx

# The detector's classes in the order of its class scores.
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
# The best class of a cell is found as the channels equal to the maximum:
# Relu(1 - K * (max - score)) is 1 exactly there and 0 once the maximum is
# higher by 1/K.
CLASS_SHARPNESS = 1.0e4

# --- Face descriptor (face-api's face_recognition_model) ----------------------
#
# A ResNet of 29 convolutions that puts out 128 values per face; two faces
# whose descriptors lie closer than 0.6 (Euclidean) are the same person, the
# operating point its authors report 99.4 % on the standard unconstrained
# face-pair benchmark at. It takes a 150 x 150 RGB chip aligned from the
# face's landmarks.
FACE_SIDE = 150
# face-api's input: RGB minus these means, divided by 255.
FACE_DESCRIPTOR_MEAN_RGB = [122.782, 117.001, 104.298]
# The residual stages: name, channels, whether the stage halves the grid.
FACE_DESCRIPTOR_STAGES = [("conv32_1", 32, False), ("conv32_2", 32, False), ("conv32_3", 32, False),
                          ("conv64_down", 64, True), ("conv64_1", 64, False), ("conv64_2", 64, False),
                          ("conv64_3", 64, False), ("conv128_down", 128, True), ("conv128_1", 128, False),
                          ("conv128_2", 128, False), ("conv256_down", 256, True), ("conv256_1", 256, False),
                          ("conv256_2", 256, False), ("conv256_down_out", 256, True)]
# The program compares embeddings by cosine distance with a default
# tolerance of 0.6, the network by Euclidean distance at 0.6. The graph maps
# each descriptor d to the unit vector [cos(W d), sin(W d)] / sqrt(N) (N
# rows of W): the dot product of two such vectors is the mean of
# cos(w . (a - b)), whose expectation over Gaussian rows of variance
# 1/sigma^2 is exp(-|a - b|^2 / (2 sigma^2)). So the cosine distance becomes
# 1 - exp(-|a - b|^2 / (2 sigma^2)), growing with the Euclidean distance,
# and sigma puts the network's 0.6 at the program's 0.6.
FACE_OPERATING_DISTANCE = 0.6
FACE_MAPPING_SIGMA2 = FACE_OPERATING_DISTANCE ** 2 / (2 * math.log(1 / (1 - FACE_OPERATING_DISTANCE)))
# Rows in orthogonal blocks with chi-distributed lengths (still Gaussian
# per row, but the mean over the rows varies far less than with independent
# ones: about 0.013 around 0.6 for these 512); a fixed seed fixes the
# mapping.
FACE_MAPPING_ROWS = 512
FACE_MAPPING_SEED = 54


# The face finder's grids: the feature each head reads, and its stride.
FACE_FINDER_HEADS = [("inception3/concat", 32), ("conv3_2/Relu", 64), ("conv4_2/Relu", 128)]
# Any multiple of 128 serves; this one only fixes the declared shape and the
# self-check's input.
FACE_FINDER_NOMINAL = (384, 640)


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


NANODET_SIDE = 416
# The heads of the three grids: the feature each reads, its 1x1 convolution
# (80 class logits, then 4 x 11 distance bins), the convolution's bias and
# the grid's stride.
NANODET_HEADS = [("PartitionedCall/transpose_98", "PartitionedCall/convolution_29", "unknown_62", 8),
                 ("PartitionedCall/transpose_104", "PartitionedCall/convolution_31", "unknown_68", 16),
                 ("PartitionedCall/transpose_110", "PartitionedCall/convolution_33", "unknown_72", 32)]
NANODET_BINS = 11
# The network was trained on BGR pictures normalised per channel.
NANODET_MEAN_BGR = [103.53, 116.28, 123.675]
NANODET_STD_BGR = [57.375, 57.12, 58.395]


def detector_labels(label_source):
    labels = label_table(label_source)
    missing = [c for c in COCO_CLASSES if c not in labels]
    if missing:
        raise SystemExit("classes missing from the label table: " + ", ".join(missing))
    return labels


def convert_detector(json_path, label_source, out_path, conversion="bgr-meanstd", check=True):
    """[1, N, 6] rows of centre, size (0...1), confidence and label-table
    class, one per grid cell; overlapping rows are left for the program.
    `conversion` is how the program's 0...1 RGB reaches the network:
    "bgr-meanstd" (BGR normalised per channel) or "rgb" (as it comes)."""
    labels = detector_labels(label_source)
    g = tfjs_graph.Graph(json_path)
    b = onnx_build.Builder()
    t = tfjs_to_onnx.MixedLayoutTranslator(g, b)

    # 0...1 RGB at 640 -> the network's 416, then (BGR) normalised per
    # channel in one 1x1 convolution.
    b.shapes["images"] = [3, DETECTOR_SIDE, DETECTOR_SIDE]
    x = b.resize_to("images", [NANODET_SIDE, NANODET_SIDE], "to416")
    if conversion == "bgr-meanstd":
        mix = numpy.zeros((3, 3, 1, 1), numpy.float32)
        for out_channel, in_channel in enumerate([2, 1, 0]):
            mix[out_channel, in_channel] = 255.0 / NANODET_STD_BGR[out_channel]
        shift = -numpy.array(NANODET_MEAN_BGR, numpy.float32) / numpy.array(NANODET_STD_BGR, numpy.float32)
        x = b.conv(x, mix, shift, (1, 1), "VALID", hint="bgr_normalised")
    elif conversion != "rgb":
        raise SystemExit("unknown input conversion: " + conversion)
    t.bind("input_1", x)

    classes = len(COCO_CLASSES)
    places = numpy.array([labels.index(c) for c in COCO_CLASSES], numpy.float32).reshape(1, classes, 1, 1)
    levels = []
    for feature, conv, bias_name, stride in NANODET_HEADS:
        f, _ = t.tensor(feature)
        c, h, w = b.shapes[f]
        weight = g.consts[g.inputs(conv)[1]].transpose(3, 2, 0, 1)  # [124, C, 1, 1]
        bias = numpy.ravel(g.consts[bias_name])
        logits = b.conv(f, weight[:classes], bias[:classes], (1, 1), "VALID", hint="class_logits_%d" % stride)
        scores = b.unary("Sigmoid", logits, "class_scores_%d" % stride)
        bins = b.conv(f, weight[classes:], bias[classes:], (1, 1), "VALID", hint="bins_%d" % stride)
        # Each side's distance is the mean of its 11-bin softmax, in strides.
        weights = b.unary("Exp", bins, "bin_weights_%d" % stride)
        group = numpy.zeros((4, 4 * NANODET_BINS, 1, 1), numpy.float32)
        for side in range(4):
            group[side, side * NANODET_BINS:(side + 1) * NANODET_BINS] = 1
        total = b.conv(weights, group, None, (1, 1), "VALID", hint="bin_total_%d" % stride)
        ramp = group * numpy.tile(numpy.arange(NANODET_BINS, dtype=numpy.float32), 4).reshape(1, -1, 1, 1)
        moment = b.conv(weights, ramp, None, (1, 1), "VALID", hint="bin_moment_%d" % stride)
        sides = b.binary("Div", moment, total, "sides_%d" % stride)  # left, top, right, bottom
        # Centre and size, normalised to the picture, from the cell's centre.
        k = stride / NANODET_SIDE
        box_mix = numpy.array([[-0.5 * k, 0, 0.5 * k, 0],
                               [0, -0.5 * k, 0, 0.5 * k],
                               [k, 0, k, 0],
                               [0, k, 0, k]], numpy.float32).reshape(4, 4, 1, 1)
        box = b.conv(sides, box_mix, None, (1, 1), "VALID", hint="box_%d" % stride)
        grid = numpy.zeros((1, 4, h, w), numpy.float32)
        grid[0, 0] = ((numpy.arange(w) + 0.5) * k)[None, :]
        grid[0, 1] = ((numpy.arange(h) + 0.5) * k)[:, None]
        box = b.binary("Add", box, b.const(grid, "grid_%d" % stride), "box_at_cell_%d" % stride)
        # Best class: its score, and its place in the label table through a
        # one-hot of the channels equal to the maximum.
        score = b.node("ReduceMax", [scores], "score_%d" % stride, [1, h, w], axes=[1], keepdims=1)
        spread = b.conv(score, numpy.ones((classes, 1, 1, 1), numpy.float32), None, (1, 1), "VALID",
                        hint="score_spread_%d" % stride)
        lag = b.binary("Sub", spread, scores, "class_gap_%d" % stride)
        hot = b.binary("Mul", lag, b.const(numpy.array([-CLASS_SHARPNESS], numpy.float32)), "class_scale_%d" % stride)
        hot = b.binary("Add", hot, b.const(numpy.array([1.0], numpy.float32)), "class_one_%d" % stride)
        hot = b.unary("Relu", hot, "class_hot_%d" % stride)
        klass = b.conv(hot, places, None, (1, 1), "VALID", hint="class_%d" % stride)
        rows = b.node("Concat", [box, score, klass], "rows_%d" % stride, [6, h, w], axis=1)
        levels.append((b.node("Reshape", [rows, b_int64(b, [1, 6, h * w])], "rows_flat_%d" % stride), h * w))
    n = sum(count for _, count in levels)
    rows = b.node("Concat", [name for name, _ in levels], "rows", axis=2)
    b.node("Transpose", [rows], "detections", perm=[0, 2, 1])
    b.nodes[-1].output[0] = "detections"
    model = b.model([helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, DETECTOR_SIDE, DETECTOR_SIDE])],
                    [helper.make_tensor_value_info("detections", TensorProto.FLOAT, [1, n, 6])],
                    "object_detector", {"tessaly.labelCount": str(len(labels)), "tessaly.overlapSuppression": "perClass"},
                    opset=11)
    save_detector(model, out_path, check)


def save_detector(model, out_path, check=True):
    if check:
        _, values = check_values(model, "images", [1, 3, DETECTOR_SIDE, DETECTOR_SIDE])
        # Only box and score columns: a class is a choice among near-equal
        # scores on the synthetic input and may differ by rounding.
        keep = [i for i, k in enumerate(values["indices"]) if k % 6 != 5]
        values = {key: [v[i] for i in keep] for key, v in values.items()}
        add_metadata(model, "tessaly.check", json.dumps(values))
    onnx.save(model, out_path)


CENTERNET_SIDE = 512  # the network's own input
CENTERNET_HEAT_SIDE = 128
CENTERNET_HEAT_STRIDE = 4.0
# A cell is a peak when no neighbour in its 3x3 window is higher; the test
# Relu(1 - K * (pooled - heat)) is 1 exactly at a peak and 0 once a
# neighbour is higher by 1/K.
CENTERNET_PEAK_SHARPNESS = 1.0e4
# The network's operating point: the confidence its package's own library
# (@vladmandic/human, config.ts, object.minConfidence) keeps detections at.
# The confidence the program reads is mapped piecewise linearly so that this
# point falls on the program's default of 0.4 (0 stays 0, 1 stays 1).
CENTERNET_OPERATING_POINT = 0.2
PROGRAM_DEFAULT_CONFIDENCE = 0.4


def convert_centernet_detector(json_path, label_source, out_path, conversion="rgb", check=True, mapped=True):
    """The centernet network of the same packages, in the same row layout
    (one row per heat-map peak candidate); `conversion` "rgb" feeds it RGB
    of 0...255 as its package's library does, "bgr" the channels swapped;
    `mapped` puts its operating point on the program's default confidence."""
    labels = detector_labels(label_source)
    g = tfjs_graph.Graph(json_path)
    b = onnx_build.Builder()
    t = tfjs_to_onnx.Translator(g, b)
    side, cells = CENTERNET_HEAT_SIDE, CENTERNET_HEAT_SIDE * CENTERNET_HEAT_SIDE
    classes = len(COCO_CLASSES)

    b.shapes["images"] = [3, DETECTOR_SIDE, DETECTOR_SIDE]
    mix = numpy.zeros((3, 3, 1, 1), numpy.float32)
    for out_channel, in_channel in enumerate([0, 1, 2] if conversion == "rgb" else [2, 1, 0]):
        mix[out_channel, in_channel] = 255.0
    x = b.conv("images", mix, None, (1, 1), "VALID", hint="to255")
    x = b.resize(x, CENTERNET_SIDE / DETECTOR_SIDE, "to512")
    t.bind("tower_0/images", x)
    heat = t.get("tower_0/keypoints")  # [1, 80, 128, 128], 0...1
    wh = t.get("tower_0/wh")           # [1, 4, 128, 128]: left, top, right, bottom in 512 pixels

    pooled = b.node("MaxPool", [heat], "peak_pool", [classes, side, side], kernel_shape=[3, 3],
                    strides=[1, 1], pads=[1, 1, 1, 1])
    gap = b.binary("Sub", pooled, heat, "peak_gap")
    test = b.binary("Mul", gap, b.const(numpy.array([-CENTERNET_PEAK_SHARPNESS], numpy.float32)), "peak_scale")
    test = b.binary("Add", test, b.const(numpy.array([1.0], numpy.float32)), "peak_one")
    test = b.unary("Relu", test, "peak_test")
    peaks = b.binary("Mul", heat, test, "peaks")
    score = b.node("ReduceMax", [peaks], "score", [1, side, side], axes=[1], keepdims=1)
    spread = b.conv(score, numpy.ones((classes, 1, 1, 1), numpy.float32), None, (1, 1), "VALID", hint="score_spread")
    lag = b.binary("Sub", spread, peaks, "class_gap")
    hot = b.binary("Mul", lag, b.const(numpy.array([-CENTERNET_PEAK_SHARPNESS], numpy.float32)), "class_scale")
    hot = b.binary("Add", hot, b.const(numpy.array([1.0], numpy.float32)), "class_one")
    hot = b.unary("Relu", hot, "class_hot")
    places = numpy.array([labels.index(c) for c in COCO_CLASSES], numpy.float32).reshape(1, classes, 1, 1)
    klass = b.conv(hot, places, None, (1, 1), "VALID", hint="class")

    s = 1.0 / CENTERNET_SIDE
    box_mix = numpy.array([[-0.5 * s, 0, 0.5 * s, 0],
                           [0, -0.5 * s, 0, 0.5 * s],
                           [s, 0, s, 0],
                           [0, s, 0, s]], numpy.float32).reshape(4, 4, 1, 1)
    box = b.conv(wh, box_mix, None, (1, 1), "VALID", hint="box")
    grid = numpy.zeros((1, 4, side, side), numpy.float32)
    at = numpy.arange(side, dtype=numpy.float32) * CENTERNET_HEAT_STRIDE * s
    grid[0, 0] = at[None, :]
    grid[0, 1] = at[:, None]
    box = b.binary("Add", box, b.const(grid, "grid"), "box_at_cell")
    # The decoder reads coordinates above 2 as pixels; no box of this
    # network needs more.
    box = b.clip(box, -2.0, 2.0, "box_clip")
    if mapped:
        score = operating_point_mapping(b, score, CENTERNET_OPERATING_POINT, PROGRAM_DEFAULT_CONFIDENCE)
    rows = b.node("Concat", [box, score, klass], "rows", [6, side, side], axis=1)
    rows = b.node("Reshape", [rows, b_int64(b, [1, 6, cells])], "rows_flat")
    b.node("Transpose", [rows], "detections", perm=[0, 2, 1])
    b.nodes[-1].output[0] = "detections"
    model = b.model([helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, DETECTOR_SIDE, DETECTOR_SIDE])],
                    [helper.make_tensor_value_info("detections", TensorProto.FLOAT, [1, cells, 6])],
                    "object_detector", {"tessaly.labelCount": str(len(labels)), "tessaly.overlapSuppression": "perClass"})
    save_detector(model, out_path, check)


def operating_point_mapping(b, score, point, target):
    """target / point * s below the point, then a straight line to 1:
    a * s - (a - c) * Relu(s - point) with a = target / point and
    c = (1 - target) / (1 - point)."""
    a = target / point
    c = (1.0 - target) / (1.0 - point)
    over = b.binary("Sub", score, b.const(numpy.array([point], numpy.float32)), "over_point")
    over = b.unary("Relu", over, "over_point_relu")
    below = b.binary("Mul", score, b.const(numpy.array([a], numpy.float32)), "score_below")
    bend = b.binary("Mul", over, b.const(numpy.array([a - c], numpy.float32)), "score_bend")
    return b.binary("Sub", below, bend, "score_mapped")


def b_int64(b, values):
    from onnx import numpy_helper
    name = b.fresh("shape")
    b.inits.append(numpy_helper.from_array(numpy.array(values, numpy.int64), name))
    return name


def add_metadata(model, key, value):
    entry = model.metadata_props.add()
    entry.key, entry.value = key, value


def face_descriptor_weights(manifest_path):
    """The named tensors of a layers-model weights manifest, dequantised."""
    return tfjs_graph.read_weights(manifest_path)


def convert_face_descriptor(manifest_path, out_path, mapped=True):
    """The 1x3x150x150 aligned chip, RGB scaled to -1...1, to the embedding:
    the network's 128-value descriptor, mapped for the program's cosine
    comparison unless `mapped` is false (to check the descriptor itself)."""
    weights = face_descriptor_weights(manifest_path)
    b = onnx_build.Builder()
    b.shapes["face"] = [3, FACE_SIDE, FACE_SIDE]
    # -1...1 -> (v - mean) / 255 with v = 127.5 * (x + 1).
    shift = (127.5 - numpy.array(FACE_DESCRIPTOR_MEAN_RGB, numpy.float32)) / 255.0
    x = b.binary("Mul", "face", b.const(numpy.array([0.5], numpy.float32)), "half")
    x = b.binary("Add", x, b.const(shift.reshape(1, 3, 1, 1)), "centred")

    def conv(x, name, strides, padding, relu):
        # conv + bias, then the layer's per-channel scale and shift, folded.
        w = weights[name + "/conv/filters"].transpose(3, 2, 0, 1)
        scale = weights[name + "/scale/weights"]
        bias = weights[name + "/conv/bias"] * scale + weights[name + "/scale/biases"]
        y = b.conv(x, w * scale[:, None, None, None], bias, strides, padding, hint=name)
        return b.unary("Relu", y, name + "_relu") if relu else y

    x = conv(x, "conv32_down", (2, 2), "VALID", True)
    x = b.max_pool(x, (3, 3), (2, 2), "VALID", "pool")
    for name, channels, down in FACE_DESCRIPTOR_STAGES:
        c, h, w = b.shapes[x]
        if not down:
            y = conv(x, name + "/conv1", (1, 1), "SAME", True)
            y = conv(y, name + "/conv2", (1, 1), "SAME", False)
            x = b.unary("Relu", b.binary("Add", y, x, name + "_sum"), name + "_out")
            continue
        y = conv(x, name + "/conv1", (2, 2), "VALID", True)
        y = conv(y, name + "/conv2", (1, 1), "SAME", False)
        # The shortcut: a 2x2 mean of the input, its channels followed by
        # zeros up to the stage's; one convolution does both.
        pool = numpy.zeros((channels, c, 2, 2), numpy.float32)
        pool[numpy.arange(c), numpy.arange(c)] = 0.25
        shortcut = b.conv(x, pool, None, (2, 2), "VALID", hint=name + "_shortcut")
        sc, sh, sw = b.shapes[shortcut]
        yc, yh, yw = b.shapes[y]
        if (yh, yw) != (sh, sw):
            # face-api pads the residual with zeros below and to the right.
            y = b.node("Pad", [y], name + "_padded", [yc, sh, sw], mode="constant",
                       pads=[0, 0, 0, 0, 0, 0, sh - yh, sw - yw])
        x = b.unary("Relu", b.binary("Add", y, shortcut, name + "_sum"), name + "_out")
    x = b.node("GlobalAveragePool", [x], "mean", [b.shapes[x][0], 1, 1])
    x = b.node("Flatten", [x], "flat", axis=1)
    fc = weights["fc"]  # [256, 128]
    d = b.node("Gemm", [x, b.const(fc.T), b.const(numpy.zeros(128, numpy.float32))], "descriptor", transB=1)
    size = 128
    if mapped:
        d = map_face_descriptor(b, d)
        size = 2 * FACE_MAPPING_ROWS
    b.nodes[-1].output[0] = "embedding"
    model = b.model([helper.make_tensor_value_info("face", TensorProto.FLOAT, [1, 3, FACE_SIDE, FACE_SIDE])],
                    [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, size])],
                    "face_embedding", {})
    _, check = check_values(model, "face", [1, 3, FACE_SIDE, FACE_SIDE])
    add_metadata(model, "tessaly.check", json.dumps(check))
    onnx.save(model, out_path)


def face_mapping_rows():
    """The mapping's [N, 128] rows (see FACE_MAPPING_SIGMA2)."""
    rs = numpy.random.RandomState(FACE_MAPPING_SEED)
    blocks = []
    for _ in range(FACE_MAPPING_ROWS // 128):
        q, r = numpy.linalg.qr(rs.standard_normal((128, 128)))
        q = q * numpy.sign(numpy.diag(r))
        lengths = numpy.sqrt(rs.chisquare(128, 128))
        blocks.append(q.T * lengths[:, None])
    return (numpy.vstack(blocks) / math.sqrt(FACE_MAPPING_SIGMA2)).astype(numpy.float32)


def map_face_descriptor(b, d):
    rows = face_mapping_rows()
    u = b.node("Gemm", [d, b.const(rows), b.const(numpy.zeros(len(rows), numpy.float32))], "projected", transB=1)
    norm = b.const(numpy.array([1 / math.sqrt(len(rows))], numpy.float32))
    cos = b.binary("Mul", b.node("Cos", [u], "cos"), norm, "cos_part")
    sin = b.binary("Mul", b.node("Sin", [u], "sin"), norm, "sin_part")
    return b.node("Concat", [cos, sin], "embedding", axis=1)

def convert_face_finder(json_path, out_path):
    g = tfjs_graph.Graph(json_path)
    b = onnx_build.Builder()
    t = tfjs_to_onnx.Translator(g, b)
    height, width = FACE_FINDER_NOMINAL
    # 0...255 -> -1...1 with the network's own constants.
    b.shapes["image"] = [3, height, width]
    scale = 2.0 * float(g.consts["mul/y"])
    x = b.binary("Mul", "image", b.const(numpy.array([scale], numpy.float32)), "unit")
    x = b.binary("Add", x, b.const(numpy.array([-1.0], numpy.float32)), "centred")
    t.bind("standardize_input/sub", x)
    outputs = []
    for k, (feature, stride) in enumerate(FACE_FINDER_HEADS):
        f = t.get(feature)
        # Two-class softmax as one logistic: P(face) = sigmoid(face - background).
        w = g.consts["prediction_layers/class_predictor_%d/weights" % k]
        bias = g.consts["prediction_layers/class_predictor_%d/biases" % k]
        w = w[..., 1::2] - w[..., 0::2]
        bias = bias[1::2] - bias[0::2]
        b.conv(f, w.transpose(3, 2, 0, 1), bias, (1, 1), "SAME", hint="face_logit_%d" % stride)
        b.unary("Sigmoid", b.nodes[-1].output[0], "face_scores")
        b.nodes[-1].output[0] = "scores%d" % stride
        t.get("prediction_layers/box_encoding_predictor_%d/BiasAdd" % k)  # a leaf: the head's last node
        b.nodes[-1].output[0] = "boxes%d" % stride
        anchors = w.shape[3]
        for name, channels in (("scores%d" % stride, anchors), ("boxes%d" % stride, 4 * anchors)):
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                                         [1, channels, height // stride, width // stride]))
    model = b.model([helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, height, width])], outputs,
                    "face_finder", {})
    probe = onnx_build.probe_input([1, 3, height, width]) * 255.0
    values = onnx_build.evaluate(model, {"image": probe})
    check = {}
    for info, value in zip(model.graph.output, values):
        flat = value.ravel()
        picks = numpy.linspace(0, flat.size - 1, 32).astype(int)
        check[info.name] = {"indices": picks.tolist(), "values": [float(flat[i]) for i in picks]}
    add_metadata(model, "tessaly.check", json.dumps(check))
    onnx.save(model, out_path)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "detector":
        convert_centernet_detector(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "detector-nanodet":
        convert_detector(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] in ("face", "face-descriptor"):
        convert_face_descriptor(sys.argv[2], sys.argv[3], mapped=sys.argv[1] == "face")
    elif len(sys.argv) == 4 and sys.argv[1] == "facefinder":
        convert_face_finder(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
