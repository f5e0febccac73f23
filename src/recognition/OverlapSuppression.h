#pragma once

#include <QRectF>

#include <vector>

namespace tessaly {

// A network's candidate box before overlap suppression. Boxes of different
// groups (an object network's classes) never suppress each other.
struct ScoredBox {
    double score = 0;
    QRectF box;
    double group = 0;
};

// The share of the union of `a` and `b` they have in common, 0...1.
double overlapRatio(const QRectF& a, const QRectF& b);

// The indices into `candidates` of the boxes kept, highest score first (ties
// in their given order): a box is dropped when it overlaps a kept box of its
// group by more than `overlapLimit`. Face and object decoding share it.
std::vector<std::size_t> suppressOverlaps(const std::vector<ScoredBox>& candidates, double overlapLimit);

}  // namespace tessaly
