"""Translates the body of a TensorFlow.js NHWC graph into NCHW ONNX nodes:
convolutions (plain, fused and depthwise), element-wise arithmetic with
per-channel constants, Relu/Relu6/Minimum/Maximum, spatial means,
concatenation on channels and 2x bilinear upsampling. Anything else stops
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
