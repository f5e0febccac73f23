"""Builds NCHW ONNX graphs from TensorFlow.js NHWC graphs, and evaluates the
result with numpy so that a converted model carries its own reference value.

Written at opset 10 for OpenCV 4.6's importer: Clip takes its bounds as
attributes there, and Resize's mode must be "bilinear". A graph that needs
half-pixel resizing is written at opset 11 (Resize with a coordinate mode),
and must then do without Clip, which OpenCV 4.6 cannot read at opset 11."""

import numpy
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 10


class Builder:
    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0
        self.shapes = {}  # ONNX name -> [C, H, W] of activations

    def fresh(self, hint):
        self.count += 1
        return "%s_%d" % (hint.replace("/", "_").replace(":", "_"), self.count)

    def const(self, array, hint="c"):
        name = self.fresh(hint)
        self.inits.append(numpy_helper.from_array(numpy.ascontiguousarray(array, dtype=numpy.float32), name))
        return name

    def node(self, op, inputs, hint, shape=None, **attrs):
        out = self.fresh(hint)
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        if shape is not None:
            self.shapes[out] = list(shape)
        return out

    def conv(self, x, weight, bias, strides, padding, group=1, hint="conv"):
        """weight in ONNX layout [O, I/group, kh, kw]; padding "SAME" or "VALID"."""
        c, h, w = self.shapes[x]
        kh, kw = weight.shape[2], weight.shape[3]
        sh, sw = strides
        oh, ow, pads = _window(h, w, (kh, kw), strides, padding)
        inputs = [x, self.const(weight, hint + "_w")]
        if bias is not None:
            inputs.append(self.const(bias, hint + "_b"))
        return self.node("Conv", inputs, hint, [weight.shape[0], oh, ow], kernel_shape=[kh, kw],
                         strides=[sh, sw], pads=pads, group=group)

    def max_pool(self, x, kernel, strides, padding, hint="pool"):
        """kernel and strides as [h, w]; padding "SAME" (padded with -inf) or "VALID"."""
        c, h, w = self.shapes[x]
        (kh, kw), (sh, sw) = kernel, strides
        oh, ow, pads = _window(h, w, kernel, strides, padding)
        return self.node("MaxPool", [x], hint, [c, oh, ow], kernel_shape=[kh, kw], strides=[sh, sw], pads=pads)

    def clip(self, x, lo, hi, hint="clip"):
        return self.node("Clip", [x], hint, self.shapes.get(x), min=float(lo), max=float(hi))

    def unary(self, op, x, hint):
        return self.node(op, [x], hint, self.shapes.get(x))

    def binary(self, op, a, b, hint):
        return self.node(op, [a, b], hint, self.shapes.get(a) or self.shapes.get(b))

    def resize(self, x, factor, hint="resize"):
        c, h, w = self.shapes[x]
        scales = self.const(numpy.array([1, 1, factor, factor], numpy.float32), hint + "_scales")
        return self.node("Resize", [x, scales], hint, [c, int(h * factor), int(w * factor)], mode="bilinear")

    def resize_to(self, x, size, hint="resize"):
        """Half-pixel bilinear resize to [height, width] (opset 11)."""
        c, h, w = self.shapes[x]
        roi = self.const(numpy.zeros(0, numpy.float32), hint + "_roi")
        scales = self.const(numpy.array([1, 1, size[0] / h, size[1] / w], numpy.float32), hint + "_scales")
        return self.node("Resize", [x, roi, scales], hint, [c] + list(size), mode="linear",
                         coordinate_transformation_mode="half_pixel")

    def model(self, inputs, outputs, name, metadata, opset=OPSET):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                                  producer_name="tessaly-models")
        model.ir_version = 6
        for key, value in metadata.items():
            entry = model.metadata_props.add()
            entry.key, entry.value = key, value
        onnx.checker.check_model(model)
        return model


# --- numpy evaluation of the ops the builder writes ---------------------------

def _window(h, w, kernel, strides, padding):
    """Output size and ONNX pads of a sliding window over an h x w input:
    "SAME" pads so that the output is the input divided by the stride,
    rounded up, the odd pixel after; "VALID" pads nothing."""
    (kh, kw), (sh, sw) = kernel, strides
    if padding != "SAME":
        return (h - kh) // sh + 1, (w - kw) // sw + 1, [0, 0, 0, 0]
    oh, ow = -(-h // sh), -(-w // sw)
    ph = max((oh - 1) * sh + kh - h, 0)
    pw = max((ow - 1) * sw + kw - w, 0)
    return oh, ow, [ph // 2, pw // 2, ph - ph // 2, pw - pw // 2]


def _conv(x, w, b, strides, pads, group):
    n, c, h, wd = x.shape
    o, ig, kh, kw = w.shape
    x = numpy.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    sh, sw = strides
    oh = (x.shape[2] - kh) // sh + 1
    ow = (x.shape[3] - kw) // sw + 1
    out = numpy.zeros((n, o, oh, ow), numpy.float32)
    og = o // group
    for i in range(kh):
        for j in range(kw):
            patch = x[:, :, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
            if group == 1:
                out += numpy.einsum("nchw,oc->nohw", patch, w[:, :, i, j], optimize=True)
            elif ig == 1 and og == 1:
                out += patch * w[:, 0, i, j][None, :, None, None]
            else:
                for g in range(group):
                    out[:, g * og:(g + 1) * og] += numpy.einsum(
                        "nchw,oc->nohw", patch[:, g * ig:(g + 1) * ig], w[g * og:(g + 1) * og, :, i, j])
    if b is not None:
        out += b[None, :, None, None]
    return out


def _resize_bilinear(x, factor):
    """Half-pixel-free ("asymmetric") bilinear resize, as TensorFlow's
    ResizeBilinear without align_corners and OpenCV's opset-10 Resize do."""
    def axis_weights(size_in, size_out):
        src = numpy.arange(size_out, dtype=numpy.float64) / factor
        lo = numpy.minimum(numpy.floor(src).astype(int), size_in - 1)
        hi = numpy.minimum(lo + 1, size_in - 1)
        frac = (src - lo).astype(numpy.float32)
        return lo, hi, frac
    n, c, h, w = x.shape
    oh, ow = int(h * factor), int(w * factor)
    ylo, yhi, fy = axis_weights(h, oh)
    xlo, xhi, fx = axis_weights(w, ow)
    rows = x[:, :, ylo, :] * (1 - fy)[None, None, :, None] + x[:, :, yhi, :] * fy[None, None, :, None]
    return rows[:, :, :, xlo] * (1 - fx) + rows[:, :, :, xhi] * fx


def _resize_half_pixel(x, size):
    """Bilinear resize with half-pixel centres, edges clamped, as TensorFlow's
    ResizeBilinear(half_pixel_centers) and ONNX's opset-11 Resize do."""
    def axis_weights(size_in, size_out):
        src = (numpy.arange(size_out, dtype=numpy.float64) + 0.5) * size_in / size_out - 0.5
        src = numpy.clip(src, 0, size_in - 1)
        lo = numpy.floor(src).astype(int)
        hi = numpy.minimum(lo + 1, size_in - 1)
        return lo, hi, (src - lo).astype(numpy.float32)
    ylo, yhi, fy = axis_weights(x.shape[2], size[0])
    xlo, xhi, fx = axis_weights(x.shape[3], size[1])
    rows = x[:, :, ylo, :] * (1 - fy)[None, None, :, None] + x[:, :, yhi, :] * fy[None, None, :, None]
    return rows[:, :, :, xlo] * (1 - fx) + rows[:, :, :, xhi] * fx


def _maxpool(x, kernel, pads, strides=(1, 1)):
    x = numpy.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])), constant_values=-numpy.inf)
    kh, kw = kernel
    sh, sw = strides
    oh, ow = (x.shape[2] - kh) // sh + 1, (x.shape[3] - kw) // sw + 1
    out = numpy.full((x.shape[0], x.shape[1], oh, ow), -numpy.inf, numpy.float32)
    for i in range(kh):
        for j in range(kw):
            out = numpy.maximum(out, x[:, :, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw])
    return out


def evaluate(model, feeds):
    values = {t.name: numpy_helper.to_array(t).astype(numpy.float32) for t in model.graph.initializer}
    values.update(feeds)
    for node in model.graph.node:
        a = {attr.name: helper.get_attribute_value(attr) for attr in node.attribute}
        x = [values[i] for i in node.input]
        op = node.op_type
        if op == "Conv":
            y = _conv(x[0], x[1], x[2] if len(x) > 2 else None, a["strides"], a["pads"], a.get("group", 1))
        elif op in ("Add", "Sub", "Mul", "Div"):
            y = {"Add": numpy.add, "Sub": numpy.subtract, "Mul": numpy.multiply, "Div": numpy.divide}[op](x[0], x[1])
        elif op == "Relu":
            y = numpy.maximum(x[0], 0)
        elif op == "Clip":
            y = numpy.clip(x[0], a["min"], a["max"])
        elif op == "Sqrt":
            y = numpy.sqrt(x[0])
        elif op == "Sigmoid":
            y = 1 / (1 + numpy.exp(-x[0]))
        elif op == "GlobalAveragePool":
            y = x[0].mean(axis=(2, 3), keepdims=True)
        elif op == "Concat":
            y = numpy.concatenate(x, axis=a["axis"])
        elif op == "Resize" and a.get("coordinate_transformation_mode", b"") in (b"half_pixel", "half_pixel"):
            y = _resize_half_pixel(x[0], [int(round(x[0].shape[2] * x[2][2])), int(round(x[0].shape[3] * x[2][3]))])
        elif op == "Resize":
            y = _resize_bilinear(x[0], float(x[1][2]))
        elif op == "LeakyRelu":
            y = numpy.where(x[0] >= 0, x[0], a.get("alpha", 0.01) * x[0])
        elif op == "Exp":
            y = numpy.exp(x[0])
        elif op == "Cos":
            y = numpy.cos(x[0])
        elif op == "Sin":
            y = numpy.sin(x[0])
        elif op == "Pad":
            pads = a["pads"]
            half = len(pads) // 2
            y = numpy.pad(x[0], [(pads[i], pads[i + half]) for i in range(half)])
        elif op == "MaxPool":
            y = _maxpool(x[0], a["kernel_shape"], a["pads"], a.get("strides", [1, 1]))
        elif op == "ReduceMax":
            y = x[0].max(axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))
        elif op == "Flatten":
            y = x[0].reshape(x[0].shape[0], -1)
        elif op == "Reshape":
            y = x[0].reshape([int(d) for d in x[1]])
        elif op == "Transpose":
            y = x[0].transpose(a["perm"])
        elif op == "Gemm":
            w = x[1].T if a.get("transB", 0) else x[1]
            y = x[0] @ w + (x[2] if len(x) > 2 else 0)
        else:
            raise NotImplementedError(op)
        values[node.output[0]] = y.astype(numpy.float32)
    return [values[o.name] for o in model.graph.output]


def probe_input(shape):
    """The fixed input of the self-check, rebuilt by the program's tests:
    element i of the flattened tensor is ((i * 7919) mod 256) / 255."""
    count = int(numpy.prod(shape))
    return (((numpy.arange(count, dtype=numpy.int64) * 7919) % 256) / 255.0).astype(numpy.float32).reshape(shape)
