/*
 * Turns a fraction into percent text, unclamped: 1.5 gives "150%".
 */
#include "widgets/PercentText.h"

#include <cmath>

namespace tessaly {

QString percentText(double fraction) { return QString::number(std::lround(fraction * 100)) + QLatin1Char('%'); }

}  // namespace tessaly
