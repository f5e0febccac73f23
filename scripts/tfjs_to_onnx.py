"""Translates the body of a TensorFlow.js NHWC graph into NCHW ONNX nodes:
convolutions (plain, fused and depthwise), element-wise arithmetic with
per-channel constants, negation, Relu/Relu6/Minimum/Maximum, max pooling,
spatial means, concatenation on channels and 2x bilinear upsampling. Anything else stops
the conversion with the op's name."""

import numpy


class Translator:
    def __init__(self, graph, builder):
        self.g = graph
        self.b = builder
        self.done = {}

    def bind(self, tf_name, onnx_name):
        self.done[tf_name] = onnx_name

    def is_const(self, name):
        return self.g.op(name) == "Const"

    def const_value(self, name):
        return self.g.consts[name]

    def channel_const(self, name):
        """A scalar or per-channel constant as a [1, C, 1, 1] (or scalar) tensor."""
        v = numpy.asarray(self.const_value(name), numpy.float32)
        if v.ndim == 0:
            return self.b.const(v.reshape([1]), "k")
        return self.b.const(v.reshape([1, -1, 1, 1]), "k")

    def operand(self, name):
        return self.channel_const(name) if self.is_const(name) else self.get(name)

    def get(self, name):
        name = name.split(":")[0] if name.endswith(":0") else name
        if name not in self.done:
            self.done[name] = self.translate(name)
        return self.done[name]

    def conv_like(self, name, depthwise):
        ins = self.g.inputs(name)
        x = self.get(ins[0])
        w = self.const_value(ins[1])
        strides = self.g.attr(name, "strides")[1:3]
        padding = self.g.attr(name, "padding")
        if self.g.attr(name, "dilations", [1, 1, 1, 1]) != [1, 1, 1, 1]:
            raise NotImplementedError(name + ": dilated convolution")
        fused = self.g.attr(name, "fused_ops", [])
        bias = self.const_value(ins[2]) if fused and fused[0] == "BiasAdd" else None
        if depthwise:
            kh, kw, cin, mult = w.shape
            weight = w.transpose(2, 3, 0, 1).reshape(cin * mult, 1, kh, kw)
            y = self.b.conv(x, weight, bias, strides, padding, group=cin, hint=name)
        else:
            y = self.b.conv(x, w.transpose(3, 2, 0, 1), bias, strides, padding, hint=name)
        for extra in fused[1:]:
            if extra == "Relu":
                y = self.b.unary("Relu", y, name + "_relu")
            elif extra == "Relu6":
                y = self.b.clip(y, 0, 6, name + "_relu6")
            else:
                raise NotImplementedError(name + ": fused " + extra)
        return y

    def translate(self, name):
        op = self.g.op(name)
        ins = self.g.inputs(name) if op != "Placeholder" else []
        if op in ("Conv2D", "_FusedConv2D"):
            return self.conv_like(name, False)
        if op in ("DepthwiseConv2dNative", "FusedDepthwiseConv2dNative"):
            return self.conv_like(name, True)
        if op in ("Add", "AddV2", "Mul", "Sub"):
            onnx_op = {"Add": "Add", "AddV2": "Add", "Mul": "Mul", "Sub": "Sub"}[op]
            a, c = ins
            if self.is_const(a) and op == "Sub":
                raise NotImplementedError(name + ": constant minus tensor")
            if self.is_const(a):
                a, c = c, a
            out = self.b.binary(onnx_op, self.get(a), self.operand(c), name)
            if not self.is_const(c):
                # Squeeze-excite scales [1, C, H, W] by [1, C, 1, 1]: the result has the larger shape.
                sa, sc = self.b.shapes[self.get(a)], self.b.shapes[self.get(c)]
                self.b.shapes[out] = sa if sa[1] * sa[2] >= sc[1] * sc[2] else sc
            return out
        if op == "Relu":
            return self.b.unary("Relu", self.get(ins[0]), name)
        if op == "Relu6":
            return self.b.clip(self.get(ins[0]), 0, 6, name)
        if op in ("Minimum", "Maximum"):
            if not self.is_const(ins[1]) or numpy.ndim(self.const_value(ins[1])) != 0:
                raise NotImplementedError(name + ": " + op + " of two tensors")
            bound = float(self.const_value(ins[1]))
            lo, hi = (-3.0e38, bound) if op == "Minimum" else (bound, 3.0e38)
            return self.b.clip(self.get(ins[0]), lo, hi, name)
        if op == "Neg":
            # CReLU's negation, as a product: OpenCV's importer has no Neg.
            return self.b.binary("Mul", self.get(ins[0]), self.b.const(numpy.array([-1.0], numpy.float32)), name)
        if op == "MaxPool":
            ksize = self.g.attr(name, "ksize")[1:3]
            strides = self.g.attr(name, "strides")[1:3]
            return self.b.max_pool(self.get(ins[0]), ksize, strides, self.g.attr(name, "padding"), name)
        if op == "Sigmoid":
            return self.b.unary("Sigmoid", self.get(ins[0]), name)
        if op == "Identity":
            return self.get(ins[0])
        if op == "Mean":
            axes = sorted(int(v) for v in numpy.ravel(self.const_value(ins[1])))
            if axes != [1, 2]:
                raise NotImplementedError(name + ": mean over axes %s" % axes)
            x = self.get(ins[0])
            c = self.b.shapes[x][0]
            y = self.b.node("GlobalAveragePool", [x], name, [c, 1, 1])
            if not self.g.attr(name, "keep_dims", False):
                y = self.b.node("Flatten", [y], name + "_flat", axis=1)
            return y
        if op == "ConcatV2":
            axis = int(self.const_value(ins[-1]))
            if axis not in (3, -1):
                raise NotImplementedError(name + ": concat on axis %d" % axis)
            parts = [self.get(i) for i in ins[:-1]]
            shapes = [self.b.shapes[p] for p in parts]
            return self.b.node("Concat", parts, name, [sum(s[0] for s in shapes)] + shapes[0][1:], axis=1)
        if op == "ResizeBilinear":
            if self.g.attr(name, "align_corners") or self.g.attr(name, "half_pixel_centers"):
                raise NotImplementedError(name + ": resize with aligned corners or half-pixel centres")
            x = self.get(ins[0])
            size = [int(v) for v in self.const_value(ins[1])]
            c, h, w = self.b.shapes[x]
            if size != [2 * h, 2 * w]:
                raise NotImplementedError(name + ": resize other than 2x")
            return self.b.resize(x, 2, name)
        raise NotImplementedError(name + ": op " + op)


class MixedLayoutTranslator:
    """Translates a graph that was itself converted from NCHW ONNX: NCHW
    activations with transposes to NHWC around each convolution and pool, and
    explicit Pad nodes before them. Every activation becomes NCHW in ONNX;
    the transposes only change which TensorFlow axis is which, and pads fold
    into the convolution or pool that reads them. Covers convolutions, bias
    and tensor additions, LeakyRelu, Sigmoid, max pooling, channel
    concatenation and half-pixel bilinear resizing to a fixed size."""

    TO_NHWC = (0, 2, 3, 1)
    TO_NCHW = (0, 3, 1, 2)

    def __init__(self, graph, builder):
        self.g = graph
        self.b = builder
        self.done = {}  # TF name -> (ONNX name, TF layout, pads [t, l, b, r] or None, pad value)

    def bind(self, tf_name, onnx_name, layout="NCHW"):
        self.done[tf_name] = (onnx_name, layout, None, 0.0)

    def get(self, name):
        name = name[:-2] if name.endswith(":0") else name
        if name not in self.done:
            self.done[name] = self.translate(name)
        return self.done[name]

    def tensor(self, name):
        """The ONNX tensor of a TF value, with any pending pad written out."""
        onnx_name, layout, pads, value = self.get(name)
        if pads is not None:
            raise NotImplementedError(name + ": padding read by something other than a convolution or pool")
        return onnx_name, layout

    def const(self, name):
        return numpy.asarray(self.g.consts[name])

    def translate(self, name):
        op = self.g.op(name)
        ins = self.g.inputs(name)
        if op == "Identity":
            return self.get(ins[0])
        if op == "Transpose":
            x, layout, pads, value = self.get(ins[0])
            perm = tuple(int(v) for v in numpy.ravel(self.const(ins[1])))
            if perm == self.TO_NHWC and layout == "NCHW":
                return x, "NHWC", pads, value
            if perm == self.TO_NCHW and layout == "NHWC":
                return x, "NCHW", pads, value
            raise NotImplementedError(name + ": transpose %s of %s" % (perm, layout))
        if op in ("Pad", "PadV2"):
            x, layout = self.tensor(ins[0])
            p = numpy.ravel(self.const(ins[1])).reshape(4, 2)
            value = float(numpy.ravel(self.const(ins[2]))[0]) if op == "PadV2" else 0.0
            h, w = (2, 3) if layout == "NCHW" else (1, 2)
            if p[0].any() or p[1 if layout == "NCHW" else 3].any():
                raise NotImplementedError(name + ": padding outside the picture's plane")
            return x, layout, [int(p[h][0]), int(p[w][0]), int(p[h][1]), int(p[w][1])], value
        if op == "Conv2D":
            x, layout, pads, value = self.get(ins[0])
            if layout != "NHWC" or self.g.attr(name, "padding") != "VALID" or value != 0.0:
                raise NotImplementedError(name + ": convolution other than NHWC with explicit zero pads")
            if self.g.attr(name, "dilations", [1, 1, 1, 1]) != [1, 1, 1, 1]:
                raise NotImplementedError(name + ": dilated convolution")
            w = self.const(ins[1]).transpose(3, 2, 0, 1)
            return self.conv(x, w, None, self.g.attr(name, "strides")[1:3], pads or [0, 0, 0, 0], name), "NHWC", None, 0.0
        if op == "MaxPool":
            x, layout, pads, value = self.get(ins[0])
            if layout != "NHWC" or self.g.attr(name, "padding") != "VALID" or (pads and value != -numpy.inf):
                raise NotImplementedError(name + ": pool other than NHWC with explicit -inf pads")
            c, h, w = self.b.shapes[x]
            (kh, kw), (sh, sw) = self.g.attr(name, "ksize")[1:3], self.g.attr(name, "strides")[1:3]
            p = pads or [0, 0, 0, 0]
            shape = [c, (h + p[0] + p[2] - kh) // sh + 1, (w + p[1] + p[3] - kw) // sw + 1]
            return self.b.node("MaxPool", [x], name, shape, kernel_shape=[kh, kw], strides=[sh, sw], pads=p), \
                "NHWC", None, 0.0
        if op in ("Add", "AddV2"):
            a, c = ins
            if self.g.op(c) == "Const":
                x, layout = self.tensor(a)
                bias = numpy.ravel(self.const(c)).astype(numpy.float32)
                if not self.add_bias(x, bias):
                    x = self.b.binary("Add", x, self.b.const(bias.reshape(1, -1, 1, 1), "bias"), name)
                return x, layout, None, 0.0
            (xa, la), (xc, lc) = self.tensor(a), self.tensor(c)
            if la != lc:
                raise NotImplementedError(name + ": sum of two layouts")
            return self.b.binary("Add", xa, xc, name), la, None, 0.0
        if op == "LeakyRelu":
            x, layout = self.tensor(ins[0])
            return self.b.node("LeakyRelu", [x], name, self.b.shapes[x], alpha=float(self.g.attr(name, "alpha"))), \
                layout, None, 0.0
        if op == "Sigmoid":
            x, layout = self.tensor(ins[0])
            return self.b.unary("Sigmoid", x, name), layout, None, 0.0
        if op == "ConcatV2":
            parts = [self.tensor(i) for i in ins[:-1]]
            axis = int(numpy.ravel(self.const(ins[-1]))[0])
            layouts = {layout for _, layout in parts}
            if len(layouts) != 1 or (layouts.pop(), axis) not in (("NCHW", 1), ("NHWC", 3), ("NHWC", -1)):
                raise NotImplementedError(name + ": concatenation other than on channels")
            shapes = [self.b.shapes[p] for p, _ in parts]
            return self.b.node("Concat", [p for p, _ in parts], name, [sum(s[0] for s in shapes)] + shapes[0][1:],
                               axis=1), parts[0][1], None, 0.0
        if op == "ResizeBilinear":
            x, layout = self.tensor(ins[0])
            if layout != "NHWC" or not self.g.attr(name, "half_pixel_centers") or self.g.attr(name, "align_corners"):
                raise NotImplementedError(name + ": resize other than half-pixel bilinear")
            size = [int(v) for v in numpy.ravel(self.const(ins[1]))]
            return self.b.resize_to(x, size, name), "NHWC", None, 0.0
        raise NotImplementedError(name + ": op " + op)

    def conv(self, x, w, bias, strides, pads, name):
        c, h, wd = self.b.shapes[x]
        kh, kw = w.shape[2], w.shape[3]
        sh, sw = strides
        shape = [w.shape[0], (h + pads[0] + pads[2] - kh) // sh + 1, (wd + pads[1] + pads[3] - kw) // sw + 1]
        inputs = [x, self.b.const(w, name + "_w")]
        return self.b.node("Conv", inputs, name, shape, kernel_shape=[kh, kw], strides=[sh, sw], pads=list(pads))

    def add_bias(self, x, bias):
        """Folds a per-channel bias into the convolution that made x."""
        for node in self.b.nodes:
            if node.output[0] == x and node.op_type == "Conv" and len(node.input) == 2:
                node.input.append(self.b.const(bias, "bias"))
                return True
        return False
