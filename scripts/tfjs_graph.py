"""Reads a TensorFlow.js graph model (NAME.json with its weight files) into
plain Python: the nodes by name and every constant as a numpy array."""

import base64
import json
import os

import numpy

_SIZES = {"float32": 4, "int32": 4, "float16": 2, "uint8": 1, "uint16": 2}


def _decode(blob, offset, entry):
    count = int(numpy.prod(entry["shape"])) if entry["shape"] else 1
    quant = entry.get("quantization")
    if quant:
        stored = quant["dtype"]
        raw = numpy.frombuffer(blob, dtype=stored, count=count, offset=offset)
        if stored == "float16":
            values = raw.astype(numpy.float32)
        else:
            values = raw.astype(numpy.float32) * quant["scale"] + quant["min"]
        size = count * _SIZES[stored]
    else:
        values = numpy.frombuffer(blob, dtype=entry["dtype"], count=count, offset=offset).copy()
        size = count * _SIZES[entry["dtype"]]
    return values.reshape(entry["shape"]), size


class Graph:
    def __init__(self, json_path):
        with open(json_path) as f:
            model = json.load(f)
        folder = os.path.dirname(json_path)
        self.nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.consts = {}
        for group in model["weightsManifest"]:
            blob = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
            offset = 0
            for entry in group["weights"]:
                self.consts[entry["name"]], size = _decode(blob, offset, entry)
                offset += size
            if offset != len(blob):
                raise ValueError("%s: weights take %d bytes, the files hold %d" % (json_path, offset, len(blob)))

    def op(self, name):
        return self.nodes[name.split(":")[0]]["op"]

    def inputs(self, name):
        return self.nodes[name]["input"]

    def attr(self, name, key, default=None):
        a = self.nodes[name].get("attr", {}).get(key)
        if a is None:
            return default
        if "s" in a:
            return base64.b64decode(a["s"]).decode()
        if "list" in a:
            lst = a["list"]
            if "i" in lst:
                return [int(v) for v in lst["i"]]
            if "s" in lst:
                return [base64.b64decode(v).decode() for v in lst["s"]]
            return []
        if "b" in a:
            return a["b"]
        if "i" in a:
            return int(a["i"])
        if "f" in a:
            return float(a["f"])
        return a


def read_weights(manifest_path):
    """The tensors of a weights manifest (MODEL-weights_manifest.json beside
    its weight files), by name."""
    with open(manifest_path) as f:
        manifest = json.load(f)
    folder = os.path.dirname(manifest_path)
    tensors = {}
    for group in manifest:
        blob = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        offset = 0
        for entry in group["weights"]:
            tensors[entry["name"]], size = _decode(blob, offset, entry)
            offset += size
        if offset != len(blob):
            raise ValueError("%s: weights take %d bytes, the files hold %d" % (manifest_path, offset, len(blob)))
    return tensors
