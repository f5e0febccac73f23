#!/usr/bin/python3
"""Fits the calibration of the face embedding (faceres-calibration.txt) so
that the program's default match tolerance, 0.6, falls where same-person
and different-person distances are told apart with the fewest errors.

Usage: fit-face-calibration.py DUMP OUT.txt

DUMP is what `bench_face_pairs MODELS PHOTOS face-identities.txt DUMP` writes
with the uncalibrated model (convert-models.py face-raw) as EdgeFace.onnx:
one line per face found in the photographs, "photo, centre x, centre y,
person, aligned, embedding". A person named "-" is not known; one starting
with "~" is known only to differ from the named people, so pairs of two such
faces are not used.

The map: centre on the mean of all faces, scale each value by 1 / (standard
deviation ^ SCALE_POWER), remove the DIRECTIONS directions along which one
person's faces vary most (pose, light), and append TAIL times the norm,
which after the program's normalisation divides every distance by
1 + TAIL^2. TAIL comes from the fewest-errors distance of held-out faces
(each face against the others, the directions fitted without it)."""

import sys

import numpy

SCALE_POWER = 1.7
DIRECTIONS = 6
TOLERANCE = 0.6


def unit(x):
    return x / numpy.linalg.norm(x, axis=1, keepdims=True)


def read_dump(path):
    people, vectors = [], []
    for line in open(path, encoding="utf-8"):
        photo, x, y, person, aligned, values = line.rstrip("\n").split("\t")
        people.append(None if person == "-" else person)
        vectors.append([float(v) for v in values.split(",")])
    return people, numpy.array(vectors, numpy.float64)


def counted(a, b):
    return not (a.startswith("~") and b.startswith("~"))


def within_directions(x, people, named):
    groups = {}
    for i in named:
        groups.setdefault(people[i], []).append(i)
    spread = numpy.concatenate([x[g] - x[g].mean(0) for g in groups.values() if len(g) > 1])
    return numpy.linalg.svd(spread, full_matrices=False)[2][:DIRECTIONS]


def without(x, directions):
    return unit(x - (x @ directions.T) @ directions)


def fewest_errors(same, different):
    thresholds = numpy.linspace(0.05, 1.5, 2901)
    errors = [numpy.sum(same > t) + numpy.sum(different <= t) for t in thresholds]
    return thresholds[int(numpy.argmin(errors))], min(errors)


def held_out_distances(x, people, named):
    same, different = [], []
    for out in named:
        rest = [i for i in named if i != out]
        y = without(x, within_directions(x, people, rest))
        for j in rest:
            if counted(people[out], people[j]):
                (same if people[out] == people[j] else different).append(1 - y[out] @ y[j])
    return numpy.array(same), numpy.array(different)


def main(dump, out_path):
    people, e = read_dump(dump)
    named = [i for i, p in enumerate(people) if p]
    centre = e.mean(0)
    scale = 1 / e.std(0) ** SCALE_POWER
    x = unit((e - centre) * scale)
    same, different = held_out_distances(x, people, named)
    best, errors = fewest_errors(same, different)
    tail = numpy.sqrt(max(best / TOLERANCE - 1, 0))
    shrink = 1 / (1 + tail * tail)
    print("held-out faces: %d same-person pairs up to %.3f, %d different-person pairs from %.3f; "
          "fewest errors (%d) at %.3f" % (len(same), same.max() * shrink, len(different), different.min() * shrink,
                                          errors, best * shrink))
    print("at %.1f: %d same-person pairs above, %d different-person pairs at or below" % (
        TOLERANCE, numpy.sum(same * shrink > TOLERANCE), numpy.sum(different * shrink <= TOLERANCE)))
    directions = within_directions(x, people, named)
    with open(out_path, "w") as out:
        out.write("# Calibration of the faceres embedding, made by fit-face-calibration.py from\n"
                  "# the faces of the packages' photographs: tail, centre, scale, directions.\n")
        out.write("tail %.6f\n" % tail)
        out.write("centre " + " ".join("%.7g" % v for v in centre) + "\n")
        out.write("scale " + " ".join("%.7g" % v for v in scale) + "\n")
        for d in directions:
            out.write("direction " + " ".join("%.7g" % v for v in d) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
