#pragma once

#include "fixtures/ObjectFixtures.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/ObjectScanner.h"

#include <QString>
#include <QStringList>

namespace tessaly::testing {

// Points the model look-up at `folders` and forgets the loaded detector, so
// the next detection looks it up afresh as in a new process. Restores the
// standard look-up when it ends.
struct ObjectModelFolders {
    explicit ObjectModelFolders(const QStringList& folders) {
        ModelRunner::setSearchFoldersForTesting(folders);
        ObjectScanner::testing::reloadModel();
    }
    ~ObjectModelFolders() {
        ModelRunner::setSearchFoldersForTesting(std::nullopt);
        ObjectScanner::testing::reloadModel();
    }
};

inline QString objectDetectorFolder(const std::string& layout) {
    return QString::fromStdString(fixtures::objectDetectorFolder(layout).string());
}

}  // namespace tessaly::testing
