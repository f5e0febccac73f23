/*
 * Holds the limits and lengths that steer a black-frame scan.
 */
#pragma once

namespace tessaly::BlackFrameScanner {

struct Configuration {
    // This and the deviation limit are inclusive, as fractions of 255.
    double blackLevelThreshold = 0;
    double minimumBlackDuration = 0;  // seconds
    double maximumTextureStdDev = 0;
    double keepPadding = 0;          // seconds
    double minimumKeepDuration = 0;  // seconds

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

}  // namespace tessaly::BlackFrameScanner
