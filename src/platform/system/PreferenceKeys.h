#pragma once

// Every preference key, by area, and the defaults registered for the few that
// have one. The strings are what the store holds on disk: never change them.

#include <QString>
#include <QVariantMap>

namespace tessaly::PreferenceKeys {

namespace Playback {
inline const QString loopEnabled = QStringLiteral("playback.loopEnabled");
inline const QString jumpSeconds = QStringLiteral("playback.jumpSeconds");
}  // namespace Playback

namespace ExportNaming {
inline const QString suffix = QStringLiteral("exportNaming.suffix");
inline const QString saveNextToOriginal = QStringLiteral("exportNaming.saveNextToOriginal");
}  // namespace ExportNaming

namespace Export {
inline const QString preferredMode = QStringLiteral("exportPreferredMode");
}  // namespace Export

namespace Proxy {
inline const QString lastQuality = QStringLiteral("proxy.lastQuality");
}  // namespace Proxy

namespace ShotDetection {
inline const QString settingsMigrationVersion = QStringLiteral("shotDetection.settingsMigrationVersion");
inline const QString legacySensitivity = QStringLiteral("shotDetection.sensitivity");
inline const QString sensitivityPercent = QStringLiteral("shotDetection.sensitivityPercent");
inline const QString searchWindowSeconds = QStringLiteral("shotDetection.searchWindowSeconds");
inline const QString scanInterval = QStringLiteral("shotDetection.scanInterval");
inline const QString faceMatchTolerance = QStringLiteral("shotDetection.faceMatchTolerance");
inline const QString objectConfidenceThreshold = QStringLiteral("shotDetection.objectConfidenceThreshold");
inline const QString speechSimilarityThreshold = QStringLiteral("shotDetection.speechSimilarityThreshold");
inline const QString segmentMode = QStringLiteral("shotDetection.segmentMode");
inline const QString fixedSegmentDuration = QStringLiteral("shotDetection.fixedSegmentDuration");
}  // namespace ShotDetection

namespace Silence {
inline const QString thresholdDB = QStringLiteral("silence.thresholdDB");
}  // namespace Silence

namespace BlackFrame {
inline const QString levelThreshold = QStringLiteral("blackFrame.levelThreshold");
inline const QString minimumDuration = QStringLiteral("blackFrame.minimumDuration");
}  // namespace BlackFrame

namespace ContactSheet {
inline const QString faceScanInterval = QStringLiteral("contactSheet.faceScanInterval");
}  // namespace ContactSheet

namespace UI {
inline const QString showDetectionCurve = QStringLiteral("ui.showDetectionCurve");
}  // namespace UI

namespace Keyboard {
inline const QString customShortcuts = QStringLiteral("customKeyboardShortcuts");  // the overrides as JSON
}  // namespace Keyboard

// Registered in the shared store when it is created, so the program and the
// tests see the same values; a stored value wins over them. The other keys
// read as absent until written, and their readers apply their own fallbacks.
inline QVariantMap registeredDefaults() {
    return {{Playback::loopEnabled, false}, {ExportNaming::saveNextToOriginal, true}, {UI::showDetectionCurve, false}};
}

}  // namespace tessaly::PreferenceKeys
