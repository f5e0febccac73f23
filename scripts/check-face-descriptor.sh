#!/usr/bin/env bash
# Checks the converted face descriptor against face-api's own code: both
# describe the same aligned 150 x 150 chips, and the largest differences are
# printed. The converted network is the one convert-models.py builds
# (without the mapping for the cosine comparison); face-api runs under node
# from its no-bundle build with @tensorflow/tfjs from npm, both installed in
# a temporary folder. Not a CI step: it needs the npm registry.
#
# Usage: check-face-descriptor.sh CHIPS_DIR
#   CHIPS_DIR holds chips as raw RGB bytes (150 * 150 * 3, row by row), one
#   file NAME.rgb each, as `bench_face_pairs ... CHIPS_DIR` writes them.
set -euo pipefail

CHIPS=${1:?usage: check-face-descriptor.sh CHIPS_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=/usr/bin/python3
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/tessaly
FACE_API="$CACHE/npm/vladmandic-face-api-1.7.15.tgz"
TFJS_VERSION=4.22.0  # the version face-api 1.7.15 was built with

[ -f "$FACE_API" ] || { echo "run scripts/install-models.sh first: $FACE_API is missing" >&2; exit 1; }
shopt -s nullglob
chips=("$CHIPS"/*.rgb)
[ ${#chips[@]} -gt 0 ] || { echo "no chips (*.rgb) in $CHIPS" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo '{"private": true}' >package.json
echo "installing face-api and @tensorflow/tfjs $TFJS_VERSION in $work"
npm install --ignore-scripts --loglevel=error --no-audit --no-fund \
  "@tensorflow/tfjs@$TFJS_VERSION" "@tensorflow/tfjs-backend-wasm@$TFJS_VERSION" "$FACE_API" >/dev/null
mkdir model
tar -xzf "$FACE_API" -C model --strip-components=2 \
  package/model/face_recognition_model-weights_manifest.json package/model/face_recognition_model.bin

# The packages' ES builds import relative paths without ".js", which node's
# loader does not complete on its own.
cat >hooks.mjs <<'EOF'
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' && error.code !== 'ERR_UNSUPPORTED_DIR_IMPORT') throw error;
    try {
      return await next(specifier + '.js', context);
    } catch {
      return next(specifier + '/index.js', context);
    }
  }
}
EOF
echo "import { register } from 'node:module'; register('./hooks.mjs', import.meta.url);" >register.mjs
cat >descriptors.mjs <<'EOF'
import * as faceapi from '@vladmandic/face-api/dist/face-api.esm-nobundle.js';
import fs from 'fs';

const tf = faceapi.tf;
await tf.setBackend('cpu');
await tf.ready();
const manifest = JSON.parse(fs.readFileSync('model/face_recognition_model-weights_manifest.json'));
const weights = {};
for (const group of manifest) {
  const joined = Buffer.concat(group.paths.map((p) => fs.readFileSync('model/' + p)));
  const data = joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.byteLength);
  Object.assign(weights, tf.io.decodeWeights(data, group.weights));
}
await faceapi.nets.faceRecognitionNet.loadFromWeightMap(weights);
for (const chip of process.argv.slice(2)) {
  const input = tf.tensor3d(new Int32Array(fs.readFileSync(chip)), [150, 150, 3], 'int32');
  const descriptor = await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(input);
  input.dispose();
  console.log('descriptor ' + Array.from(descriptor).map((v) => v.toPrecision(9)).join(' '));
}
EOF
node --import ./register.mjs descriptors.mjs "${chips[@]}" 2>/dev/null | sed -n 's/^descriptor //p' >faceapi.txt

"$PYTHON" "$HERE/convert-models.py" face-descriptor model/face_recognition_model-weights_manifest.json descriptor.onnx
"$PYTHON" - "$HERE" faceapi.txt descriptor.onnx "${chips[@]}" <<'EOF'
import sys

import numpy
import onnx

sys.path.insert(0, sys.argv[1])
import onnx_build

theirs = numpy.loadtxt(sys.argv[2], ndmin=2)
model = onnx.load(sys.argv[3])
chips = sys.argv[4:]
if len(theirs) != len(chips):
    raise SystemExit("face-api described %d of %d chips" % (len(theirs), len(chips)))
worst_value = worst_distance = worst_relative = 0.0
for chip, reference in zip(chips, theirs):
    rgb = numpy.fromfile(chip, numpy.uint8).reshape(150, 150, 3).astype(numpy.float32)
    face = (rgb / 127.5 - 1).transpose(2, 0, 1)[None]  # the program's input scaling
    ours = onnx_build.evaluate(model, {"face": face})[0].ravel()
    distance = float(numpy.linalg.norm(ours - reference))
    worst_value = max(worst_value, float(numpy.abs(ours - reference).max()))
    worst_distance = max(worst_distance, distance)
    worst_relative = max(worst_relative, distance / float(numpy.linalg.norm(reference)))
print("%d chips: largest difference of one value %.2e, largest Euclidean distance between the two "
      "descriptors %.2e (%.2e of the descriptor's length)" % (len(chips), worst_value, worst_distance, worst_relative))
EOF
