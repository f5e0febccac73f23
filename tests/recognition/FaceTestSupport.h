#pragma once

#include "core/ShotDetectionSettings.h"
#include "fixtures/FaceFixtures.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScanner.h"

#include <QString>
#include <QStringList>

namespace tessaly::testing {

// Points the model look-up at `folders` and forgets the loaded models, so
// the next scan loads afresh as in a new process. Faces are still found by
// the shipped finder, linked into the first folder (a missing model's
// message names the folders a test gave). Restores the standard look-up
// when it ends.
struct ModelFolders {
    explicit ModelFolders(const QStringList& folders) {
        if (!folders.isEmpty()) fixtures::linkShippedFaceFinder(folders.front().toStdString());
        ModelRunner::setSearchFoldersForTesting(folders);
        FaceScanner::testing::reloadModel();
    }
    ~ModelFolders() {
        ModelRunner::setSearchFoldersForTesting(std::nullopt);
        FaceScanner::testing::reloadModel();
    }
};

inline QStringList embedderFolders() {
    return {QString::fromStdString(fixtures::embedderFolder().string())};
}

}  // namespace tessaly::testing
