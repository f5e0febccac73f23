/*
 * Holds the level and the three lengths that steer a silence scan, and compares two such sets
 * exactly.
 */
#pragma once

namespace tessaly::SilenceScanner {

struct Configuration {
    double silenceThresholdDB = 0;      // decibels
    double minimumSilenceDuration = 0;  // seconds
    double keepPadding = 0;             // seconds
    double minimumKeepDuration = 0;     // seconds

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

}  // namespace tessaly::SilenceScanner
